// The window binary where no X display serves it: refused in one line on
// none, and on SDL's dummy driver, asked for by name, the picture's
// refusal held until answered and a hangup taken as the window's close.
// They run on the virtual X server of this binary's tests but use none of
// it: each sets the display it needs (none, one that does not answer, or
// the dummy driver).
#include <gtest/gtest.h>
#include <SDL.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/binary_run.h"
#include "tests/end_to_end/window/window_driver.h"

namespace {

namespace fs = std::filesystem;
using binary_run::TempDir;
using xvfb::WindowGame;

// Where no window can be shown the program says so in one line instead of
// running unseen on SDL's off-screen driver.
TEST(WindowNoDisplayEndToEnd, WithoutADisplayTheWindowIsRefusedInOneLine) {
  const struct {
    std::vector<std::string> environment;
    const char* reason;
  } cases[] = {
      {{"DISPLAY=", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="}, "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
      {{"DISPLAY=:4711", "WAYLAND_DISPLAY=", "SDL_VIDEODRIVER="}, "the display :4711 does not answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    TempDir dir;
    WindowGame game(dir.root(), {"--dir", (dir.root() / "games").string()}, c.environment);
    EXPECT_EQ(game.Wait(), 1);
    EXPECT_EQ(game.ErrLines(), (std::vector<std::string>{std::string("quandelmorix: cannot open a window: ") +
                                                         c.reason + "; use --headless to run without one"}));
  }
}

// A file that is not a picture: its reader's line stays on the screen when
// the program has ended, reaches the terminal too, and the status says the
// picture could not be shown. The dummy driver, asked for by name, is taken.
TEST(WindowNoDisplayEndToEnd, ThePicturesRefusalStaysUntilAnswered) {
  TempDir dir;
  const fs::path games = dir.root() / "games";
  fs::create_directory(games);
  binary_run::WriteWhole(games / "Tazels.efx", std::string(20, '\0'));
  WindowGame game(dir.root(), {"--dir", games.string()}, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
  std::string said;
  for (int i = 0; i < 1000 && said.find('\n') == std::string::npos; ++i) {
    SDL_Delay(20);
    said = game.Err();
  }
  EXPECT_EQ(said, "quandelmorix: Unknown extension type.\n");
  // The program now waits for the player; SIGTERM is the window's close.
  EXPECT_EQ(game.Wait(0.5, true), -2);
  game.Signal(SIGTERM);
  EXPECT_EQ(game.Wait(), 1);
}

// A closed terminal ends the game as the window's close does: the
// recording and the end files are written.
TEST(WindowNoDisplayEndToEnd, AHangupEndsTheProgramAsACloseDoes) {
  TempDir dir;
  const fs::path games = dir.root() / "games";
  fs::create_directory(games);
  fs::copy_file(fs::path(QX_SOURCE_DIR) / "assets" / "Tazels.efx", games / "Tazels.efx");
  const fs::path record = dir.root() / "game.rec", text = dir.root() / "end.txt";
  WindowGame game(dir.root(), {"--dir", games.string(), "--record", record.string(), "--end-text", text.string()},
                  {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
  EXPECT_EQ(game.Wait(1, true), -2);
  game.Signal(SIGHUP);
  EXPECT_EQ(game.Wait(), 0);
  std::vector<std::string> lines = binary_run::Lines(binary_run::ReadWhole(record));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("quit ", 0), 0u) << lines.back();
  EXPECT_EQ(binary_run::Lines(binary_run::ReadWhole(text)).size(), 25u);
}

}  // namespace
