// The window as a desktop's citizen, on a bare X server (no window manager):
// it opens centred in the usable area and never larger, fullscreen covers
// the screen and comes back, the pointer hides, F12 saves a screenshot,
// and the settings file is read, overridden and kept when the window
// closes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/binary_run.h"
#include "tests/end_to_end/window/window_driver.h"
#include "tests/end_to_end/window/x_server.h"

namespace {

using namespace xvfb;
using binary_run::ReadWhole;
using binary_run::TempDir;
using binary_run::WriteWhole;

struct Box {
  int x = -1, y = -1, width = 0, height = 0;
  bool operator==(const Box& other) const {
    return x == other.x && y == other.y && width == other.width && height == other.height;
  }
};

std::ostream& operator<<(std::ostream& out, const Box& box) {
  return out << box.width << "x" << box.height << " at " << box.x << "," << box.y;
}

// Where the X server has the window (without a window manager, where it is
// on the screen).
Box Geometry(WindowGame& game) {
  std::string out;
  Box box;
  if (!Shell("xdotool getwindowgeometry --shell " + game.Window(), &out)) return box;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    const int value = std::atoi(line.c_str() + equals + 1);
    if (name == "X") box.x = value;
    if (name == "Y") box.y = value;
    if (name == "WIDTH") box.width = value;
    if (name == "HEIGHT") box.height = value;
  }
  return box;
}

// Waits until the window stands at `wanted` (false on time-out).
bool WindowAt(WindowGame& game, const Box& wanted, Box* last = nullptr) {
  auto start = Clock::now();
  Box box;
  while ((box = Geometry(game)) != wanted && SecondsSince(start) < kTimeout) Sleep(0.05);
  if (last != nullptr) *last = box;
  return box == wanted;
}

// What is wrong with `window` as showing `screen` in `picture` (black
// around it), or empty: the colour at the centre of every screen pixel's
// place, but for a few where scaled rows blend.
std::string Shows(const Rgb& window, const Rgb& screen, const Box& picture) {
  std::ostringstream why;
  int wrong = 0, outside = 0;
  for (int y = 0; y < window.height; ++y) {
    for (int x = 0; x < window.width; ++x) {
      const bool inside =
          x >= picture.x && x < picture.x + picture.width && y >= picture.y && y < picture.y + picture.height;
      if (!inside && window.At(x, y) != 0) ++outside;
    }
  }
  for (int sy = 0; sy < screen.height; ++sy) {
    for (int sx = 0; sx < screen.width; ++sx) {
      const int x = picture.x + (2 * sx + 1) * picture.width / (2 * screen.width);
      const int y = picture.y + (2 * sy + 1) * picture.height / (2 * screen.height);
      if (x >= window.width || y >= window.height || window.At(x, y) != screen.At(sx, sy)) ++wrong;
    }
  }
  if (outside > 0) why << outside << " lit pixels outside the picture; ";
  if (wrong > screen.width * screen.height / 100) why << wrong << " screen pixels not where they belong";
  return why.str();
}

fs::path GameDirectory(const TempDir& dir) {
  fs::path folder = dir.root() / "game";
  fs::create_directories(folder);
  fs::copy_file(fs::path(QX_SOURCE_DIR) / "assets" / "Tazels.efx", folder / "Tazels.efx");
  return folder;
}

bool Graphics(const Png& shot) { return shot.palette.size() == 256; }

// The title picture, standing still until a key: its screenshot, taken
// once the window shows it.
Png Title(WindowGame& game) {
  Png title;
  EXPECT_TRUE(game.ShotWhen(Graphics, &title));
  Sleep(0.3);  // presented within a 60th of a second of being drawn
  return title;
}

// --- The screen's edges --------------------------------------------------------

TEST(WindowDesktopEndToEnd, TheWindowOpensCentredInTheUsableAreaAndNeverLarger) {
  const struct {
    const char* what;
    Box workArea;  // what a panel leaves, as a desktop says it; none when 0 wide
    std::vector<std::string> options;
    Box box;
    std::vector<std::string> said;
  } cases[] = {
      {"the default on a 1280x1024 screen", {}, {}, {160, 152, 960, 720}, {}},
      {"a panel leaves 700 rows", {0, 100, 1280, 700}, {}, {320, 210, 640, 480},
       {"quandelmorix: a window of 960x720 (scale 3) does not fit the desktop's 1280x700; it opens at 640x480 "
        "(scale 2)"}},
      {"a scale too large", {}, {"--scale", "5"}, {0, 32, 1280, 960},
       {"quandelmorix: a window of 1600x1200 (scale 5) does not fit the desktop's 1280x1024; it opens at "
        "1280x960 (scale 4)"}},
      {"square pixels", {0, 0, 1000, 1024}, {"--square-pixels", "--scale", "4"}, {20, 212, 960, 600},
       {"quandelmorix: a window of 1280x800 (scale 4) does not fit the desktop's 1000x1024; it opens at 960x600 "
        "(scale 3)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<WorkArea> area;
    if (c.workArea.width > 0) {
      area = std::make_unique<WorkArea>(c.workArea.x, c.workArea.y, c.workArea.width, c.workArea.height);
      ASSERT_TRUE(area->Set());
    }
    TempDir dir;
    std::vector<std::string> arguments = {"--dir", GameDirectory(dir).string(), "--mute"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    WindowGame game(dir.root(), arguments);
    Box box;
    EXPECT_TRUE(WindowAt(game, c.box, &box)) << box;
    EXPECT_EQ(game.ErrLines(), c.said);
  }
}

// With no window manager to make it fullscreen, the window covers the
// screen by itself: the whole picture at 4:3 with bars above and below,
// the window's own place and picture back after Alt+Enter, and the screen
// again after the next.
TEST(WindowDesktopEndToEnd, FullscreenCoversTheScreenWithoutAWindowManagerAndComesBack) {
  TempDir dir;
  WindowGame game(dir.root(), {"--dir", GameDirectory(dir).string(), "--mute", "--fullscreen"});
  const Png title = Title(game);
  ASSERT_TRUE(title.ok);
  const Rgb screen = ToRgb(title);
  const Box full{0, 0, 1280, 1024}, windowed{160, 152, 960, 720};
  Box box;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "as it opened" : "after Alt+Enter twice");
    ASSERT_TRUE(WindowAt(game, full, &box)) << box;
    Sleep(0.3);
    EXPECT_EQ(Shows(game.Grab(), screen, {0, 32, 1280, 960}), "");
    game.Key("alt+Return");
    ASSERT_TRUE(WindowAt(game, windowed, &box)) << box;
    Sleep(0.3);
    EXPECT_EQ(Shows(game.Grab(), screen, {0, 0, 960, 720}), "");
    game.Key("alt+Return");
  }
  ASSERT_TRUE(WindowAt(game, full, &box)) << box;
  EXPECT_TRUE(SamePixels(game.Shot(), title)) << "Alt+Enter reached the game";
}

TEST(WindowDesktopEndToEnd, ThePointerHidesInFullscreenAndAfterTwoSecondsAtRest) {
  TempDir dir;
  WindowGame game(dir.root(), {"--dir", GameDirectory(dir).string(), "--mute"});
  Title(game);
  Xdotool("mousemove --window " + game.Window() + " 100 100");
  Sleep(0.5);
  EXPECT_EQ(PointerShown(), 1) << "hidden while it moves";
  Sleep(2.5);
  EXPECT_EQ(PointerShown(), 0) << "shown after resting";
  Xdotool("mousemove --window " + game.Window() + " 120 110");
  Sleep(0.5);
  EXPECT_EQ(PointerShown(), 1) << "not shown again when moved";
  game.Key("alt+Return");
  ASSERT_TRUE(WindowAt(game, {0, 0, 1280, 1024}));
  Xdotool("mousemove 600 500");
  Sleep(0.5);
  EXPECT_EQ(PointerShown(), 0) << "shown in fullscreen";
}

// --- Keys ----------------------------------------------------------------------

// F12 is a screenshot key as Print Screen is (which desktops keep for
// themselves); the title, which ends at any key, stays.
TEST(WindowDesktopEndToEnd, F12SavesAScreenshotAndNeverReachesTheGame) {
  TempDir dir;
  WindowGame game(dir.root(), {"--dir", GameDirectory(dir).string(), "--mute"});
  const Png title = Title(game);
  game.Key("F12");
  auto start = Clock::now();
  auto saved = [&] {
    const std::string out = game.Out();
    return std::count(out.begin(), out.end(), '\n');
  };
  while (saved() < 2 && SecondsSince(start) < kTimeout) Sleep(0.05);
  EXPECT_EQ(saved(), 2) << game.Out();
  Sleep(1);  // the calibration would be under way
  EXPECT_TRUE(SamePixels(game.Shot(), title)) << "F12 ended the title";
}

// --- The settings file -----------------------------------------------------------

TEST(WindowDesktopEndToEnd, SettingsAreReadOverriddenAndTheWindowsStateKeptWhenItCloses) {
  TempDir dir;
  const fs::path games = GameDirectory(dir);
  const fs::path folder = dir.root() / "config" / "quandelmorix", file = folder / "settings";
  fs::create_directories(folder);
  WriteWhole(file,
             "# mine\n"
             "scale = 2   # small\n"
             "volume = loud\n"
             "fullscreen = no # windowed, please\n");

  // Read, its bad line said, and the state the player gave the window kept.
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  {
    WindowGame game(dir.root(), {"--dir", games.string(), "--mute"});
    Box box;
    EXPECT_TRUE(WindowAt(game, {320, 272, 640, 480}, &box)) << box;
    EXPECT_EQ(game.ErrLines(), std::vector<std::string>{"quandelmorix: " + file.string() +
                                                        ":3: volume needs a whole number from 0 to 100, not \"loud\";"
                                                        " skipped (the default is 50)"});
    Xdotool("windowsize --sync " + game.Window() + " 800 600");
    game.Key("alt+Return");
    EXPECT_TRUE(WindowAt(game, {0, 0, 1280, 1024}, &box)) << box;
    game.Key("ctrl+c");
    EXPECT_EQ(game.Wait(), 0) << game.Err();
  }
  const std::string kept =
      "# mine\n"
      "size = 800x600   # small\n"
      "volume = loud\n"
      "fullscreen = yes # windowed, please\n";
  EXPECT_EQ(ReadWhole(file), kept);
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not renamed over";
  EXPECT_EQ(binary_run::FilesIn(folder), std::set<std::string>{"settings"});

  // Taken as kept; the command line wins for its run, which changes nothing.
  {
    WindowGame game(dir.root(), {"--dir", games.string(), "--mute"});
    EXPECT_TRUE(WindowAt(game, {0, 0, 1280, 1024}));
    game.Key("ctrl+c");
    EXPECT_EQ(game.Wait(), 0) << game.Err();
  }
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"--windowed", "--scale", "1"}, std::vector<std::string>{"--no-settings"}}) {
    std::vector<std::string> arguments = {"--dir", games.string(), "--mute"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    WindowGame game(dir.root(), arguments);
    const Box expected = options[0] == "--windowed" ? Box{480, 392, 320, 240} : Box{160, 152, 960, 720};
    Box box;
    EXPECT_TRUE(WindowAt(game, expected, &box)) << options[0] << ": " << box;
    game.Key("ctrl+c");
    EXPECT_EQ(game.Wait(), 0) << game.Err();
    if (options[0] == "--no-settings") {
      EXPECT_EQ(game.Err(), "") << "the settings were read";
    }
  }
  EXPECT_EQ(ReadWhole(file), kept);
}

// The window tells a window manager the least size the settings keep, and
// keeps to it where nobody else does (here, with none): made smaller, it
// comes back to it; ended before it has, it is kept at it all the same; and
// the next start takes the size kept without a word.
TEST(WindowDesktopEndToEnd, TheWindowIsNeverSmallerThanTheLeastSizeTheSettingsKeep) {
  TempDir dir;
  const fs::path games = GameDirectory(dir);
  const fs::path file = dir.root() / "config" / "quandelmorix" / "settings";
  auto resize = [](WindowGame& game, int width, int height) {
    Xdotool("windowsize --sync " + game.Window() + " " + std::to_string(width) + " " + std::to_string(height));
  };
  {
    // With the renderer a player has (OpenGL), which makes the window anew.
    // Ended by a kill: Mesa keeps memory that LeakSanitizer would report.
    WindowGame game(dir.root(), {"--dir", games.string(), "--mute"}, {"SDL_RENDER_DRIVER=opengl"});
    std::string hints;
    EXPECT_TRUE(Shell("xprop -id " + game.Window() + " WM_NORMAL_HINTS", &hints));
    EXPECT_NE(hints.find("program specified minimum size: 160 by 100"), std::string::npos) << hints;
    resize(game, 1, 1);
    Box box;
    EXPECT_TRUE(WindowAt(game, {160, 152, 160, 100}, &box)) << box;
  }
  const struct {
    const char* what;
    int width, height;  // asked for by xdotool
    bool drawn;         // drawn again before the end, or ended before it could be
    const char* kept;
  } cases[] = {
      {"1x1, drawn again", 1, 1, true, "size = 160x100"},
      {"1000x1, ended at once", 1000, 1, false, "size = 1000x100"},
      {"1x1, ended at once", 1, 1, false, "size = 160x100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WindowGame game(dir.root(), {"--dir", games.string(), "--mute"});
    game.Window();
    if (c.drawn) {
      resize(game, c.width, c.height);
      Box box;
      EXPECT_TRUE(WindowAt(game, {160, 152, std::max(c.width, 160), std::max(c.height, 100)}, &box)) << box;
      game.Key("ctrl+c");
    } else {
      // Stopped, so that it sees the new size and the end together.
      game.Signal(SIGSTOP);
      resize(game, c.width, c.height);
      game.Signal(SIGTERM);
      game.Signal(SIGCONT);
    }
    EXPECT_EQ(game.Wait(), 0) << game.Err();
    EXPECT_EQ(game.Err(), "");
    const std::vector<std::string> lines = binary_run::Lines(ReadWhole(file));
    EXPECT_EQ(lines.empty() ? "" : lines.back(), c.kept);
  }
  WindowGame game(dir.root(), {"--dir", games.string(), "--mute"});
  Box box;
  EXPECT_TRUE(WindowAt(game, {560, 462, 160, 100}, &box)) << box;
  game.Key("ctrl+c");
  EXPECT_EQ(game.Wait(), 0);
  EXPECT_EQ(game.Err(), "");
}

}  // namespace
