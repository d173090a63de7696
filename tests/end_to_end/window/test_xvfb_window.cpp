// The real window on a virtual X server, end to end: a game played with
// real key events and replayed headless, the picture as the window shows it,
// the speaker's sound as SDL's disk driver writes it, the typematic repeat,
// and a game directory that cannot be used.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "frontends/common/recording/sha256.h"
#include "tests/support/binary_run.h"
#include "tests/end_to_end/window/game_screens.h"
#include "tests/end_to_end/window/window_driver.h"
#include "tests/end_to_end/window/x_server.h"

namespace {

using namespace xvfb;
using binary_run::ReadPng;
using binary_run::ReadWhole;
using binary_run::TempDir;

// --- A game, recorded and replayed ---------------------------------------------

TEST(WindowEndToEnd, AGamePlayedWithKeysReplaysHeadlessToTheSameScreenAndFile) {
  TempDir dir;
  fs::path start = StartingDirectory(dir, "start");
  fs::path played = dir.root() / "played", replayed = dir.root() / "replayed";
  fs::copy(start, played);
  fs::copy(start, replayed);
  const fs::path recording = dir.root() / "game.rec", windowEnd = dir.root() / "window-end.png";
  WindowGame game(dir.root(), {"--dir", played.string(), "--mute", "--record", recording.string(), "--end-shot",
                               windowEnd.string()});
  PlayToTheLoss(game);
  game.Key("space");
  ASSERT_TRUE(game.ShotWhen(NameAsked));
  game.Type("Zed");
  game.Key("Return");
  Png last;
  ASSERT_TRUE(game.ShotWhen(Congratulated, &last));
  // Stopped at the last screen, so that the end screen is worth comparing.
  game.Key("ctrl+c");
  ASSERT_EQ(game.Wait(), 0) << game.Err();
  EXPECT_TRUE(SamePixels(ReadPng(windowEnd), last)) << "the end shot is not the screen last seen";
  const std::string record = ReadWhole(played / "TazelDat.tzl");
  EXPECT_EQ(record.substr(0, 15), "Zed" + std::string(12, ' '));

  // The replay runs on the files the game started with, in a directory of
  // its own: the one named keeps its own, and --end-files shows the
  // replay's.
  TempDir headless;
  const fs::path headlessEnd = dir.root() / "headless-end.png", endFiles = dir.root() / "replay-files";
  binary_run::RunResult replay =
      binary_run::RunBinary(headless, "--headless --replay " + binary_run::Quote(recording.string()) + " --end-shot " +
                                          binary_run::Quote(headlessEnd.string()) + " --dir " +
                                          binary_run::Quote(replayed.string()) + " --end-files " +
                                          binary_run::Quote(endFiles.string()));
  EXPECT_EQ(replay.status, 0);
  EXPECT_EQ(replay.errLines, std::vector<std::string>{});
  EXPECT_EQ(ReadWhole(headlessEnd), ReadWhole(windowEnd));
  EXPECT_EQ(ReadWhole(endFiles / "TazelDat.tzl"), record);
  EXPECT_EQ(fs::exists(replayed / "TazelDat.tzl"), fs::exists(start / "TazelDat.tzl"));
  EXPECT_EQ(ReadWhole(replayed / "TazelDat.tzl"), ReadWhole(start / "TazelDat.tzl"));
}

// A friend's game, made where there was no best score and ended in a new
// one ("You have gotten a high score!"), replays in the window of a player
// whose best score is far better to the headless replay's screen, then
// hands over in one line saying the player's best score is kept: the
// player's file is untouched, and --end-files shows the friend's record.
TEST(WindowEndToEnd, AFriendsGameReplaysOnItsOwnFilesAndThePlayersBestScoreIsKept) {
  TempDir dir;
  // A game of the corpus (made in the window, with no best score) as the
  // program now writes it: its starting files first, and no quit line, so
  // that the player takes over at its end.
  const std::string corpus = ReadWhole(fs::path(QX_SOURCE_DIR) / "tests/data/recordings/corpus/11-best.rec");
  std::string events = corpus.substr(corpus.find('\n') + 1);
  events = events.substr(0, events.rfind("quit "));
  const std::string picture = ReadWhole(fs::path(QX_SOURCE_DIR) / "assets" / "Tazels.efx");
  const fs::path recording = dir.root() / "friend.rec";
  binary_run::WriteWhole(recording, "quandelmorix recording 2\nbest-score none\npicture " +
                                        std::to_string(picture.size()) + " " + Sha256Hex(picture) + "\n" + events);
  const std::string champion = "Champion        9999     ";
  fs::path player = StartingDirectory(dir, "player"), viewer = StartingDirectory(dir, "viewer");
  binary_run::WriteWhole(player / "TazelDat.tzl", champion);
  binary_run::WriteWhole(viewer / "TazelDat.tzl", champion);

  TempDir headless;
  const fs::path headlessEnd = dir.root() / "headless-end.png", headlessFiles = dir.root() / "headless-files";
  binary_run::RunResult replay = binary_run::RunBinary(
      headless, "--headless --replay " + binary_run::Quote(recording.string()) + " --dir " +
                    binary_run::Quote(viewer.string()) + " --end-shot " + binary_run::Quote(headlessEnd.string()) +
                    " --end-text " + binary_run::Quote((dir.root() / "headless-end.txt").string()) + " --end-files " +
                    binary_run::Quote(headlessFiles.string()));
  ASSERT_EQ(replay.status, 0) << (replay.errLines.empty() ? "" : replay.errLines[0]);
  // Headless, a recording without a quit line ends the run where it ends.
  EXPECT_EQ(replay.errLines, std::vector<std::string>{"quandelmorix: " + recording.string() +
                                                      ": the recording ended before the program did"});
  EXPECT_NE(ReadWhole(dir.root() / "headless-end.txt").find("You have gotten a high score!"), std::string::npos);
  const std::string friendsRecord = ReadWhole(headlessFiles / "TazelDat.tzl");
  EXPECT_EQ(friendsRecord.substr(0, 6), "KcpD2u");
  EXPECT_EQ(ReadWhole(viewer / "TazelDat.tzl"), champion);

  const fs::path windowEnd = dir.root() / "window-end.png", windowFiles = dir.root() / "window-files";
  WindowGame game(dir.root(), {"--dir", player.string(), "--mute", "--no-settings", "--replay", recording.string(),
                               "--end-shot", windowEnd.string(), "--end-files", windowFiles.string()});
  const std::string handedOver =
      "quandelmorix: the recording has ended; the keyboard is live\n"
      "quandelmorix: the game goes on with the recording's files; the player's own best score is kept as it was\n";
  const auto start = Clock::now();
  while (game.Err().find(handedOver) == std::string::npos && game.Running() && SecondsSince(start) < 120) Sleep(0.2);
  EXPECT_EQ(game.Err(), handedOver);
  // The screen the replay ended on, then closed as a desktop closes it.
  Sleep(0.5);
  game.Signal(SIGTERM);
  ASSERT_EQ(game.Wait(), 0) << game.Err();
  EXPECT_TRUE(SamePixels(ReadPng(windowEnd), ReadPng(headlessEnd))) << "the window's end screen is not the replay's";
  EXPECT_EQ(ReadWhole(windowFiles / "TazelDat.tzl"), friendsRecord);
  EXPECT_EQ(ReadWhole(windowFiles / "Tazels.efx"), picture);
  EXPECT_EQ(ReadWhole(player / "TazelDat.tzl"), champion);
  EXPECT_EQ(binary_run::FilesIn(player), (std::set<std::string>{"Tazels.efx", "TazelDat.tzl"}));
}

// A window replay's own directory (under a TMPDIR of the test's) goes
// when SIGTERM or SIGINT closes the window, as after its close button,
// also one that comes before the window has opened. The
// one a kill -9 leaves is removed by the next replay, which leaves a live
// window replay's own as it is.
TEST(WindowEndToEnd, AReplaysOwnDirectoryGoesAtASignalAndAfterAKillAtTheNextReplay) {
  TempDir dir;
  const fs::path tmp = dir.root() / "tmp", games = StartingDirectory(dir, "games");
  fs::create_directories(tmp);
  const std::string picture = ReadWhole(games / "Tazels.efx");
  const fs::path demo = fs::path(QX_SOURCE_DIR) / "tests" / "data" / "recordings" / "demo.rec";
  auto scratch = [&tmp] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(tmp)) found.push_back(entry.path());
    return found;
  };
  // The demo's game started on the picture alone; its replay's directory
  // holds a copy of it, and later the record the game sets.
  auto holdsThePicture = [&picture](const fs::path& folder) { return ReadWhole(folder / "Tazels.efx") == picture; };
  const struct {
    int signal;
    bool early;  // as soon as the directory is made, before the window opens
  } stops[] = {{SIGTERM, true}, {SIGTERM, false}, {SIGINT, false}, {SIGKILL, false}};
  for (const auto [signal, early] : stops) {
    SCOPED_TRACE(std::string(strsignal(signal)) + (early ? " before the window opens" : ""));
    WindowGame game(dir.root(), {"--dir", games.string(), "--mute", "--no-settings", "--replay", demo.string()},
                    {"TMPDIR=" + tmp.string()});
    if (early) {
      for (auto start = Clock::now(); scratch().empty() && SecondsSince(start) < kTimeout;) Sleep(0.0001);
      game.Signal(signal);
    }
    if (!early) game.Window();
    const std::vector<fs::path> live = scratch();
    if (!early) {
      ASSERT_EQ(live.size(), 1u);
      EXPECT_TRUE(holdsThePicture(live[0]));
    }
    if (signal != SIGKILL) {
      if (!early) game.Signal(signal);
      EXPECT_EQ(game.Wait(), 0) << game.Err();
      EXPECT_EQ(scratch(), std::vector<fs::path>{});
      continue;
    }
    // A headless replay while the window's plays: the window's is kept.
    const std::string replay = "--headless --replay " + binary_run::Quote(demo.string()) + " --dir " +
                               binary_run::Quote(games.string()) + " --end-text end.txt";
    const std::string inTmp = "TMPDIR=" + binary_run::Quote(tmp.string()) + " ";
    binary_run::RunResult beside = binary_run::RunBinary(dir, replay, inTmp);
    EXPECT_EQ(beside.status, 0) << ::testing::PrintToString(beside.errLines);
    EXPECT_EQ(scratch(), live);
    EXPECT_TRUE(holdsThePicture(live[0]));
    game.Signal(SIGKILL);
    EXPECT_EQ(game.Wait(), -1);
    EXPECT_EQ(scratch(), live) << "the kill left no directory";
    beside = binary_run::RunBinary(dir, replay, inTmp);
    EXPECT_EQ(beside.status, 0) << ::testing::PrintToString(beside.errLines);
    EXPECT_EQ(scratch(), std::vector<fs::path>{});
  }
  EXPECT_EQ(binary_run::FilesIn(games), std::set<std::string>{"Tazels.efx"});
}

// Stopped from outside while the banners of the game over slide in, with
// a key held as the ball is lost (its repeats skip "OH NO!" and go on into
// the type-ahead), by SIGTERM, SIGHUP or the window's close button: the
// recording replays headless to the screen the window ended on. The window
// falls behind in the banners and skips waits a virtual clock makes, so
// the two stop at the same place only if the recording finds it by what
// the program did.
struct BannerStop {
  const char* how;
  int signal;     // 0: the close button
  double after;   // seconds after the key goes down, at "OH NO!"
};

void PrintTo(const BannerStop& stop, std::ostream* out) { *out << stop.how << " after " << stop.after << " s"; }

class WindowBannerStopEndToEnd : public ::testing::TestWithParam<BannerStop> {};

TEST_P(WindowBannerStopEndToEnd, ARecordingStoppedInTheBannersReplaysToTheWindowsEndScreen) {
  const BannerStop& stop = GetParam();
  TempDir dir;
  fs::path played = StartingDirectory(dir, "played"), replayed = StartingDirectory(dir, "replayed");
  const fs::path recording = dir.root() / "game.rec", windowShot = dir.root() / "window-end.png",
                 windowText = dir.root() / "window-end.txt";
  WindowGame game(dir.root(), {"--dir", played.string(), "--mute", "--record", recording.string(), "--end-shot",
                               windowShot.string(), "--end-text", windowText.string()});
  PlayToTheLoss(game);
  Xdotool("keydown d");
  Sleep(stop.after);
  if (stop.signal != 0) {
    game.Signal(stop.signal);
  } else {
    EXPECT_TRUE(AskToClose(game.Window()));
  }
  Xdotool("keyup d");
  ASSERT_EQ(game.Wait(), 0) << game.Err();
  const std::vector<std::string> lines = binary_run::Lines(ReadWhole(recording));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("quit ", 0), 0u) << lines.back();
  // Where it stopped, for the log: the banners' marks drawn by then.
  const std::string windowEnd = ReadWhole(windowText), mark = "\u25BA";
  int marks = 0;
  for (std::size_t at = windowEnd.find(mark); at != std::string::npos; at = windowEnd.find(mark, at + 1)) ++marks;
  std::printf("%s after %.2f s: %d marks on the window's end screen, %s\n", stop.how, stop.after, marks,
              lines.back().c_str());

  const fs::path headlessShot = dir.root() / "headless-end.png", headlessText = dir.root() / "headless-end.txt";
  binary_run::RunResult replay = binary_run::RunBinary(
      TempDir{}, "--headless --replay " + binary_run::Quote(recording.string()) + " --dir " +
                     binary_run::Quote(replayed.string()) + " --end-shot " + binary_run::Quote(headlessShot.string()) +
                     " --end-text " + binary_run::Quote(headlessText.string()));
  EXPECT_EQ(replay.status, 0);
  EXPECT_EQ(replay.errLines, std::vector<std::string>{});
  EXPECT_EQ(ReadWhole(headlessText), windowEnd);
  EXPECT_TRUE(SamePixels(ReadPng(headlessShot), ReadPng(windowShot)));
}

// Through the banners, which start once the game-over tune (0.44 s) has
// ended, about 0.65 s after the key goes down: "Game Over!" sliding in, the pause after it, "Final Score", the
// score.
INSTANTIATE_TEST_SUITE_P(Stops, WindowBannerStopEndToEnd,
                         ::testing::Values(BannerStop{"SIGTERM", SIGTERM, 0.6}, BannerStop{"SIGTERM", SIGTERM, 0.85},
                                           BannerStop{"SIGHUP", SIGHUP, 1.0}, BannerStop{"SIGTERM", SIGTERM, 1.1},
                                           BannerStop{"the close button", 0, 1.17}),
                         [](const ::testing::TestParamInfo<BannerStop>& info) {
                           return std::to_string(info.index);
                         });

// --- The picture -------------------------------------------------------------------

std::string Colour(std::uint32_t c) {
  char text[8];
  std::snprintf(text, sizeof text, "%06X", c);
  return text;
}

bool Between(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
  for (int shift : {16, 8, 0}) {
    int x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF, z = (c >> shift) & 0xFF;
    if (z < std::min(x, y) || z > std::max(x, y)) return false;
  }
  return true;
}

// What is wrong with `window` as the 320x200 `screen` shown at 960x720,
// or empty: column x shows screen column x / 3, and each row is one of the
// screen rows it covers, or a blend lying between two neighbours where they
// meet. The second stage is a linear stretch of 600 rows to 720, so a meeting
// is one window row wide, or two (weighed 1/12 and 11/12) where a window
// row's centre falls just past the edge of the 3-row band.
std::string SharpAtFourByThree(const Rgb& window, const Rgb& screen) {
  std::ostringstream why;
  if (window.width != 960 || window.height != 720) {
    why << "the window is " << window.width << "x" << window.height;
    return why.str();
  }
  auto rowIs = [&](int y, int r) {
    for (int x = 0; x < 960; ++x) {
      if (window.At(x, y) != screen.At(x / 3, r)) return false;
    }
    return true;
  };
  auto rowBetween = [&](int y, int r) {
    for (int x = 0; x < 960; ++x) {
      if (!Between(screen.At(x / 3, r), screen.At(x / 3, r + 1), window.At(x, y))) return false;
    }
    return true;
  };
  // The whole window is covered: its first and last rows are the screen's.
  if (!rowIs(0, 0)) return "window row 0 is not screen row 0";
  if (!rowIs(719, 199)) return "window row 719 is not screen row 199";
  int blendsInARow = 0;
  for (int y = 0; y < 720; ++y) {
    const int near = (2 * y + 1) * 200 / 1440;  // the screen row under the row's centre
    bool exact = false;
    for (int r = std::max(0, near - 1); r <= std::min(199, near + 1) && !exact; ++r) exact = rowIs(y, r);
    if (exact) {
      blendsInARow = 0;
      continue;
    }
    bool blend = false;
    for (int r = std::max(0, near - 1); r <= std::min(198, near) && !blend; ++r) blend = rowBetween(y, r);
    if (!blend) {
      why << "window row " << y << " is neither a screen row near " << near << " nor a blend of two:";
      for (int x = 0; x < 960; ++x) {
        if (window.At(x, y) != screen.At(x / 3, near)) {
          why << " at x " << x << " " << Colour(window.At(x, y)) << " against " << Colour(screen.At(x / 3, near));
          break;
        }
      }
      return why.str();
    }
    if (++blendsInARow > 2) {
      why << "window rows " << y - 2 << " to " << y << " are all blends near screen row " << near;
      return why.str();
    }
  }
  return why.str();
}

// The window's pixels at a moment when the screen stands still: a
// screenshot before and after the dump shows the same.
bool StillMoment(WindowGame& game, Rgb& window, Png& screen) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    Png before = game.Shot();
    Sleep(0.1);  // the window presents what changed within a 60th of a second
    window = game.Grab();
    Png after = game.Shot();
    if (SamePixels(before, after)) {
      screen = after;
      return true;
    }
  }
  return false;
}

// The title in the graphics mode, then the finished menu in the text mode,
// each shown whole at 4:3 with sharp pixels.
void ExpectTitleAndMenuSharp(WindowGame& game) {
  ASSERT_TRUE(game.ShotWhen(TitleShown));
  Rgb window;
  Png screen;
  ASSERT_TRUE(StillMoment(game, window, screen));
  EXPECT_EQ(SharpAtFourByThree(window, ToRgb(screen)), "") << "the title";
  game.Key("space");
  ASSERT_TRUE(game.ShotWhen(MenuStarted));
  Sleep(1.5);  // the menu's lines come a few hundredths of a second apart
  ASSERT_TRUE(StillMoment(game, window, screen));
  ASSERT_TRUE(MenuStarted(screen));
  EXPECT_EQ(SharpAtFourByThree(window, ToRgb(screen)), "") << "the menu";
}

TEST(WindowEndToEnd, TheWindowShowsTheScreenAtFourByThreeWithSharpPixels) {
  TempDir dir;
  WindowGame game(dir.root(), {"--dir", StartingDirectory(dir, "game").string(), "--mute"});
  ASSERT_NO_FATAL_FAILURE(ExpectTitleAndMenuSharp(game));
  Rgb window;

  // A wider window: black bars left and right, the picture 4:3 and whole.
  // At the screen's corner, since a dump is cut to the screen.
  Xdotool("windowmove --sync " + game.Window() + " 0 0");
  Xdotool("windowsize --sync " + game.Window() + " 1200 700");
  auto start = Clock::now();
  int left = 0, right = 0, top = 0, bottom = 0;
  do {
    Sleep(0.2);
    window = game.Grab();
    if (window.width != 1200 || window.height != 700) continue;
    left = window.width, right = -1, top = window.height, bottom = -1;
    for (int y = 0; y < window.height; ++y) {
      for (int x = 0; x < window.width; ++x) {
        if (window.At(x, y) == 0) continue;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
  } while ((right < 0 || left == 0) && SecondsSince(start) < kTimeout);
  ASSERT_EQ(window.width, 1200);
  ASSERT_EQ(window.height, 700);
  const int width = right - left + 1, height = bottom - top + 1;
  // The menu is drawn on red from edge to edge, top to bottom.
  EXPECT_EQ(height, 700);
  EXPECT_NEAR(width, 700 * 4.0 / 3.0, 1.0);
  EXPECT_NEAR(left, 1200 - 1 - right, 1.0) << "the picture is not centred";
  std::printf("at 1200x700: the picture at x %d to %d, y %d to %d\n", left, right, top, bottom);
}

// Where the renderer is accelerated (here OpenGL, drawn by Mesa on the
// CPU, which the game would leave to the sharp scaler unless told), the GPU
// enlarges the screen by whole factors and filters it linearly to the
// window's size: the picture is as sharp and as whole as the sharp
// scaler's, screen pixels solid blocks and at most the line where two meet
// blended.
TEST(WindowEndToEnd, TheAcceleratedRendererShowsTheSamePicture) {
  TempDir dir;
  WindowGame game(dir.root(), {"--dir", StartingDirectory(dir, "game").string(), "--mute"},
                  {"SDL_RENDER_DRIVER=opengl", "QUANDELMORIX_GPU_SCALING=1"});
  ASSERT_NO_FATAL_FAILURE(ExpectTitleAndMenuSharp(game));
  EXPECT_EQ(game.Err().find("GPU"), std::string::npos) << game.Err();
}

// --- The speaker -----------------------------------------------------------------

struct Tone {
  std::size_t first = 0, last = 0;  // samples above the threshold
  double frequency = 0;
};

// The tones of a recording: where the signal stands clear of silence (a
// tenth of its peak, so that the band-limited edges' short ringing does not
// count), runs joined across the wave's own zero crossings; each tone's
// frequency from its rising zero crossings.
std::vector<Tone> TonesIn(const std::vector<float>& samples, int rate) {
  float peak = 0;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  const float threshold = peak / 10;
  const std::size_t crossing = static_cast<std::size_t>(rate / 500);  // 2 ms: far below a rest
  std::vector<Tone> tones;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) <= threshold) continue;
    if (tones.empty() || i - tones.back().last > crossing) tones.push_back({i, i, 0});
    tones.back().last = i;
  }
  for (Tone& tone : tones) {
    std::vector<double> rises;
    for (std::size_t i = tone.first + 1; i <= tone.last; ++i) {
      if (samples[i - 1] < 0 && samples[i] >= 0) {
        rises.push_back(static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]));
      }
    }
    if (rises.size() >= 2) tone.frequency = (rises.size() - 1) * rate / (rises.back() - rises.front());
  }
  return tones;
}

TEST(WindowEndToEnd, TheGameOverTuneSoundsItsSixNotesAtTheirLengths) {
  TempDir dir;
  const fs::path sound = dir.root() / "sound.raw";
  WindowGame game(dir.root(), {"--dir", StartingDirectory(dir, "game").string(), "--raw-speaker"},
                  {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + sound.string()});
  PlayToTheLoss(game);
  // The banners come once the tune (played in the foreground) has ended.
  game.Key("space");
  ASSERT_TRUE(game.ShotWhen(NameAsked));
  game.Key("ctrl+c");
  ASSERT_EQ(game.Wait(), 0) << game.Err();

  const std::string raw = ReadWhole(sound);
  std::vector<float> samples(raw.size() / sizeof(float));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  constexpr int kRate = 48000;
  std::vector<Tone> tones = TonesIn(samples, kRate);
  // "L18 MF O2 G# G G- D# D D-": 57 periods of the timer's 2048 / 1,193,182 s
  // sounding, 7 silent.
  const double notes[] = {415, 392, 370, 311, 294, 277};
  const double period = 2048.0 / 1193182.0 * 1000;  // ms
  ASSERT_EQ(tones.size(), 6u) << "sounds in the recording";
  for (std::size_t i = 0; i < 6; ++i) {
    const double length = static_cast<double>(tones[i].last - tones[i].first + 1) * 1000 / kRate;
    std::printf("note %zu: %.2f Hz, %.2f ms", i + 1, tones[i].frequency, length);
    EXPECT_NEAR(tones[i].frequency, notes[i], notes[i] * 0.005) << "note " << i + 1;
    EXPECT_NEAR(length, 57 * period, 1.0) << "note " << i + 1;
    if (i + 1 < 6) {
      const double rest = static_cast<double>(tones[i + 1].first - tones[i].last - 1) * 1000 / kRate;
      std::printf(", then %.2f ms of rest", rest);
      EXPECT_NEAR(rest, 7 * period, 1.0) << "after note " << i + 1;
    }
    std::printf("\n");
  }
}

// --- Waking on time ----------------------------------------------------------------

// What the scheduler holds for one thread: its slice (the kernel's own
// where none was chosen).
struct ThreadWaking {
  std::string name;
  std::uint64_t slice = 0;
};

// The kernel's struct sched_attr, first version.
struct SchedulerAttributes {
  std::uint32_t size, policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime, deadline, period;
};

std::uint64_t SliceOf(pid_t tid) {
  SchedulerAttributes settings{};
  if (syscall(SYS_sched_getattr, tid, &settings, sizeof settings, 0U) != 0) return 0;
  return settings.runtime;
}

std::vector<ThreadWaking> ThreadsOf(pid_t pid) {
  std::vector<ThreadWaking> threads;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    ThreadWaking thread;
    thread.name = binary_run::Lines(ReadWhole(task.path() / "comm")).at(0);
    if (task.path().filename() == std::to_string(pid)) thread.name = "main";
    thread.slice = SliceOf(std::atoi(task.path().filename().c_str()));
    threads.push_back(thread);
  }
  return threads;
}

// Whether this kernel keeps a slice a thread chooses (Linux 6.12 on).
bool SlicesChosen() {
  bool kept = false;
  std::thread([&kept] {
    SchedulerAttributes settings{};
    settings.size = sizeof settings;
    settings.runtime = 2'000'000;
    kept = syscall(SYS_sched_setattr, 0, &settings, 0U) == 0 &&
           SliceOf(static_cast<pid_t>(syscall(SYS_gettid))) == 2'000'000;
  }).join();
  return kept;
}

// Under load a rest ends late by whatever the thread on the core has left of
// its slice; the thread that sleeps to the deadlines and draws, and the
// sound thread, take a short one, and the threads of the OpenGL rasteriser
// (Mesa's, on the CPU under Xvfb) keep the kernel's. Their timer slack is
// gone too, which only a privileged reader may see (of the main thread).
TEST(WindowEndToEnd, ItsDrawingAndSoundThreadsWakeOnTime) {
  TempDir dir;
  WindowGame game(dir.root(), {"--dir", StartingDirectory(dir, "game").string()},
                  {"SDL_AUDIODRIVER=dummy", "SDL_RENDER_DRIVER=opengl", "QUANDELMORIX_GPU_SCALING=1"});
  ASSERT_TRUE(game.ShotWhen(TitleShown));
  const std::vector<ThreadWaking> threads = ThreadsOf(game.Pid());
  const bool slices = SlicesChosen();
  const std::string slack = ReadWhole("/proc/" + std::to_string(game.Pid()) + "/timerslack_ns");
  if (!slack.empty()) {
    EXPECT_EQ(std::atol(slack.c_str()), 1) << "the main thread's timer slack, ns";
  }
  int sound = 0;
  for (const ThreadWaking& thread : threads) {
    const bool ours = thread.name == "main" || thread.name.rfind("SDLAudio", 0) == 0;
    sound += thread.name.rfind("SDLAudio", 0) == 0 ? 1 : 0;
    if (ours) {
      if (slices) {
        EXPECT_EQ(thread.slice, 300'000u) << thread.name;
      }
    } else if (slices) {
      EXPECT_NE(thread.slice, 300'000u) << thread.name;
    }
  }
  EXPECT_EQ(sound, 1) << "SDL's sound threads";
  if (!slices) std::printf("this kernel keeps no slice a thread chooses: none checked\n");
  // Not ended by a key: Mesa's rasteriser leaves allocations that the
  // sanitizers' leak check would count against the exit status.
}

// --- The keyboard -----------------------------------------------------------------

// A key held in the line editor (the new best player's name) types once, then
// again after the typematic delay and at its rate for as long as it is held.
TEST(WindowEndToEnd, AHeldKeyRepeatsAtTheTypematicRate) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    double delay, rate;
    double hold;  // seconds: halfway between two repeats, and within the name's 15 characters
  } cases[] = {
      {"the PC's own", {}, 0.5, 10.9, 0.5 + 8.5 / 10.9},
      {"--repeat 250,20", {"--repeat", "250,20"}, 0.25, 20, 0.25 + 10.5 / 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::path folder = StartingDirectory(dir, "game");
    std::vector<std::string> arguments = {"--dir", folder.string(), "--mute"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    WindowGame game(dir.root(), arguments);
    PlayToTheLoss(game);
    game.Key("space");
    ASSERT_TRUE(game.ShotWhen(NameAsked));
    // Each moment is taken halfway through the xdotool call that sends it.
    auto before = Clock::now();
    Xdotool("keydown x");
    auto after = Clock::now();
    auto down = before + (after - before) / 2;
    Sleep(c.hold - std::chrono::duration<double>(after - down).count());
    before = Clock::now();
    Xdotool("keyup x");
    after = Clock::now();
    const double held = std::chrono::duration<double>(before + (after - before) / 2 - down).count();
    game.Key("Return");
    ASSERT_TRUE(game.ShotWhen(Congratulated));
    game.Key("ctrl+c");
    ASSERT_EQ(game.Wait(), 0) << game.Err();
    const std::string name = ReadWhole(folder / "TazelDat.tzl").substr(0, 15);
    const auto typed = std::count(name.begin(), name.end(), 'x');
    // The press itself, the first repeat after the delay, then one every
    // 1 / rate seconds until the release.
    const int expected = 2 + static_cast<int>(std::floor((held - c.delay) * c.rate));
    std::printf("%s: held %.3f s, %d x typed, %d expected\n", c.what, held, static_cast<int>(typed), expected);
    EXPECT_NEAR(typed, expected, 1) << "held " << held << " s; the name typed: " << name;
  }
}

// --- Output nobody reads -----------------------------------------------------------

// Standard output and error a pipe whose reader has gone (`quandelmorix
// --record r.rec | true`): F12's "Screenshot saved" fails to be written, and
// the game goes on to its end as always, its recording with its quit line
// and its end shot written.
TEST(WindowEndToEnd, AClosedOutputNeverEndsTheGame) {
  TempDir dir;
  const fs::path folder = StartingDirectory(dir, "game"), recording = dir.root() / "r.rec",
                 endShot = dir.root() / "end.png";
  WindowGame game(dir.root(),
                  {"--dir", folder.string(), "--mute", "--record", recording.string(), "--end-shot", endShot.string()},
                  {}, true);
  auto shotsSaved = [&folder] {
    std::error_code ec;
    int count = 0;
    for (const auto& entry : fs::directory_iterator(folder / "screenshots", ec)) count += entry.is_regular_file();
    return count;
  };
  for (int shot = 1; shot <= 2; ++shot) {
    game.Key("F12");
    const auto start = Clock::now();
    while (shotsSaved() < shot && SecondsSince(start) < kTimeout) Sleep(0.05);
    ASSERT_EQ(shotsSaved(), shot);
    Sleep(0.3);  // the message has been written by now
    ASSERT_EQ(game.Wait(0, true), -2) << "the program ended at a screenshot's message";
  }
  game.Key("ctrl+c");
  EXPECT_EQ(game.Wait(), 0);
  const std::vector<std::string> lines = binary_run::Lines(ReadWhole(recording));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("quit ", 0), 0u) << lines.back();
  EXPECT_TRUE(ReadPng(endShot).ok);
}

// --- A message the program ends on ---------------------------------------------

// The player's own picture that is none: the reader's line stays in the
// window, whose title says that the game has ended, until a key; the
// terminal gets the line too, and the status is a failure's.
TEST(WindowEndToEnd, TheLineTheProgramEndsOnStaysUntilAKey) {
  TempDir dir;
  const fs::path games = dir.root() / "games";
  fs::create_directories(games);
  binary_run::WriteWhole(games / "Tazels.efx", std::string("GIF89a\x01\x00\x01\x00\x00\x00\x31", 13));
  WindowGame game(dir.root(), {"--dir", games.string()}, {"SDL_AUDIODRIVER=dummy"});
  std::string window;
  ASSERT_TRUE(Shell("timeout " + std::to_string(static_cast<int>(kTimeout)) +
                        " xdotool search --sync --onlyvisible --name 'the game has ended' 2>/dev/null",
                    &window))
      << game.Err();
  window = window.substr(0, window.find('\n'));
  EXPECT_EQ(game.ErrLines(), (std::vector<std::string>{"quandelmorix: Bad screen descriptor."}));
  // The line is on the screen, in the first of the 80-column screen's
  // text rows and nowhere else.
  std::string dump;
  ASSERT_TRUE(Shell("xwd -silent -id " + window, &dump));
  Rgb shown = ParseXwd(dump);
  ASSERT_GT(shown.width, 0);
  int lit = 0, elsewhere = 0;
  for (int y = 0; y < shown.height; ++y) {
    for (int x = 0; x < shown.width; ++x) {
      if (shown.At(x, y) == 0) continue;
      if (y <= shown.height / 25 && x <= shown.width * 22 / 80 + 1) {  // a blended line may touch
        ++lit;
      } else {
        ++elsewhere;
      }
    }
  }
  EXPECT_GT(lit, 100) << "the first text row is dark";
  EXPECT_EQ(elsewhere, 0) << "the line is not where it was printed";
  EXPECT_EQ(game.Wait(1, true), -2) << "the window did not wait";
  Xdotool("windowfocus --sync " + window);
  Xdotool("key space");
  EXPECT_EQ(game.Wait(), 1);
}

// --- A game directory that cannot be used ---------------------------------------

// Refused before any window opens: with no X server to open one on, the one
// line still names the directory.
TEST(WindowEndToEnd, AGameDirectoryThatCannotBeMadeIsRefusedBeforeAnyWindow) {
  TempDir dir;
  const fs::path file = dir.root() / "occupied";
  binary_run::WriteWhole(file, "a file\n");
  for (const fs::path& path : {file, file / "games"}) {
    SCOPED_TRACE(path.string());
    WindowGame game(dir.root(), {"--dir", path.string()}, {"DISPLAY=:nowhere", "SDL_VIDEODRIVER=x11"});
    EXPECT_EQ(game.Wait(), 1);
    std::vector<std::string> lines = game.ErrLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(path.string()), std::string::npos) << lines[0];
    EXPECT_EQ(game.Out(), "");
  }
  EXPECT_EQ(binary_run::ReadWhole(file), "a file\n");
}

}  // namespace
