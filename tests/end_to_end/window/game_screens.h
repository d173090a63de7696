// The screens a game in the window passes through, recognised against the
// headless runner's, and the way from the title to a game's loss.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/binary_run.h"
#include "tests/end_to_end/window/window_driver.h"

namespace xvfb {

// --- The screens the game passes through -------------------------------------

// The same moments of a game on the headless runner; the window's screens
// are recognised by their texts' shapes (the menu's colours are random).
struct References {
  Png title, over, name, congratulations;
};

inline const References& Screens() {
  static const References screens = [] {
    binary_run::TempDir dir;
    binary_run::InstallTitle(dir);
    binary_run::RunResult run = binary_run::RunScript(dir,
                                                      "clock 12:00:36.00\n"
                                                      "wait 0.5\nshot title.png\nkey space\n"
                                                      "wait 3\nkey 1\nwait 1\nkey 3\n"
                                                      "wait 8\nshot over.png\nkey space\n"
                                                      "wait 2\nshot name.png\n"
                                                      "type Bob\nkey enter\nwait 0.5\nshot end.png\n");
    EXPECT_EQ(run.status, 0);
    References r{binary_run::ReadPng(dir.run() / "title.png"), binary_run::ReadPng(dir.run() / "over.png"),
                 binary_run::ReadPng(dir.run() / "name.png"),
                 binary_run::ReadPng(dir.run() / "end.png")};
    EXPECT_TRUE(r.title.ok && r.over.ok && r.name.ok && r.congratulations.ok);
    return r;
  }();
  return screens;
}

inline bool TitleShown(const Png& shot) { return SamePixels(shot, Screens().title); }
// The calibration is over and the menu is being drawn: the text mode, which
// only the menu uses. Keys from now on wait in the type-ahead.
inline bool MenuStarted(const Png& shot) { return shot.palette.size() == 16; }
inline bool Playing(const Png& shot) { return shot.palette.size() == 256 && !TitleShown(shot); }
inline bool OhNo(const Png& shot) { return SameInk(shot, Screens().over, 10, 15, 6); }
// "Please enter your name!" and the line editor's cursor.
inline bool NameAsked(const Png& shot) {
  return SameInk(shot, Screens().name, 9, 1, 23) && SameInk(shot, Screens().name, 10, 1);
}
inline bool Congratulated(const Png& shot) { return SameInk(shot, Screens().congratulations, 11, 1, 16); }

// A starting game directory with the title picture.
inline fs::path StartingDirectory(const binary_run::TempDir& dir, const std::string& name) {
  fs::path folder = dir.root() / name;
  fs::create_directories(folder);
  fs::copy_file(fs::path(QX_SOURCE_DIR) / "assets" / "Tazels.efx", folder / "Tazels.efx");
  return folder;
}

// From the title to the game's loss, with a few steps on the way.
// From the title into a game at difficulty 3.
inline void IntoPlay(WindowGame& game) {
  ASSERT_TRUE(game.ShotWhen(TitleShown));
  game.Key("space");
  ASSERT_TRUE(game.ShotWhen(MenuStarted));
  game.Type("1");
  game.Type("3");
  ASSERT_TRUE(game.ShotWhen(Playing));
}

inline void PlayToTheLoss(WindowGame& game) {
  IntoPlay(game);
  if (::testing::Test::HasFatalFailure()) return;
  for (const char* key : {"d", "d", "a", "d", "a", "a"}) {
    game.Key(key);
    Sleep(0.1);
  }
  // The slabs take the ball to the top in their own time, which a machine
  // busy with every other test (under the sanitizers) stretches well past
  // the usual wait.
  ASSERT_TRUE(game.ShotWhen(OhNo, nullptr, 3 * kTimeout));
}

}  // namespace xvfb
