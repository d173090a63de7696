// The real binary from the title's key to the menu: the calibration screen,
// the main menu and its choices, and the best-player display.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.h"
#include "platform/display.h"
#include "platform/random.h"
#include "tests/support/binary_run.h"

namespace fs = std::filesystem;

namespace {

using namespace binary_run;

constexpr int kColumns = 40;
constexpr int kRed = 4;  // the menu's background 12, as the text mode shows it

// The title's key at once: the calibration then runs from 0 s to 1 s of
// virtual time, and the menu is drawn well before 3 s.
const std::string kToMenu = "key space\nwait 3\n";

void ExpectCleanRun(const RunResult& run) {
  EXPECT_EQ(run.status, 0);
  // A complaint here would mean the program ended before the script did.
  EXPECT_TRUE(run.errLines.empty()) << run.errLines[0];
}

// The numbers Random gives after the start-up seeds it from the clock at
// `clock` seconds; the menu and the best-player display draw them in turn.
std::vector<float> RandomsAfterSeed(float clock, int count) {
  SeedRandom(clock);
  std::vector<float> draws;
  for (int i = 0; i < count; ++i) draws.push_back(Random());
  ResetRandom();
  return draws;
}

int Colour(float draw, int range) { return static_cast<int>(std::floor(draw * static_cast<float>(range))) + 1; }

// The menu lines' colours: draws `first` to `first` + 5 of the run.
std::vector<int> MenuColours(const std::vector<float>& draws, int first) {
  std::vector<int> colours;
  for (int i = first; i < first + 6; ++i) colours.push_back(Colour(draws[static_cast<std::size_t>(i)], 15));
  return colours;
}

// A text screen as the program should leave it: a character and its
// foreground in each cell, on red.
struct TextScreen {
  std::array<std::array<std::uint8_t, kColumns>, kTextRows> codes{};
  std::array<std::array<int, kColumns>, kTextRows> colours{};
  void Put(int row, int column, const std::string& text, int colour) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      codes[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1) + i] =
          static_cast<std::uint8_t>(text[i]);
      colours[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1) + i] = colour;
    }
  }
};

const char* const kMenuLines[6] = {"What you want to do?",       "1. Play the game!",
                                   "2. Tell me about the game!", "3. See who is the best of the best!",
                                   "4. Leave the game!",         "I want to do #"};

// The menu as drawn: the title's animation ends with the mark in columns 1
// to 14 in the colours 1 to 14 and the whole title from column 15 in white.
TextScreen Menu(const std::vector<int>& lineColours) {
  TextScreen screen;
  for (int column = 1; column <= 14; ++column) screen.Put(5, column, "\x10", column);
  screen.Put(5, 15, "\x10Quandelmorix!", 15);
  for (int i = 0; i < 6; ++i) screen.Put(8 + i, 1, kMenuLines[i], lineColours[static_cast<std::size_t>(i)]);
  return screen;
}

// Every pixel of a text-mode shot against the glyphs of `expected`.
void ExpectScreen(const fs::path& shot, const TextScreen& expected) {
  Png png = ReadPng(shot);
  ASSERT_TRUE(png.ok) << shot;
  ASSERT_EQ(png.width, 320u);
  ASSERT_EQ(png.height, 200u);
  ASSERT_EQ(png.palette.size(), 16u) << "not the text mode";
  ExpectColour(png.palette[kRed], 170, 0, 0, kRed);
  int wrongCells = 0;
  for (int row = 0; row < kTextRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const std::uint8_t code = expected.codes[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
      const int colour = expected.colours[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
      const auto& glyph = Font8x8()[code];
      bool same = true;
      for (int y = 0; y < 8 && same; ++y) {
        for (int x = 0; x < 8 && same; ++x) {
          const bool set = (glyph[static_cast<std::size_t>(y)] & (0x80 >> x)) != 0;
          same = png.At(column * 8 + x, row * 8 + y) == (set ? colour : kRed);
        }
      }
      if (!same && ++wrongCells <= 5) {
        ADD_FAILURE() << shot.filename() << ": row " << row + 1 << ", column " << column + 1 << " should be code "
                      << int{code} << " in colour " << colour;
      }
    }
  }
}

std::string Shot(const std::string& name) { return "shot " + name + "\n"; }

// --- Calibration -----------------------------------------------------------

// The screen after `passes` passes of the calibration: the white message on
// the first text row, and the bar in pixel rows 11 to 15 where each pass
// paints column round(i / 320) in colour floor(i / 255) modulo 256.
std::vector<std::uint8_t> CalibrationFrame(int passes) {
  std::vector<std::uint8_t> frame(320 * 200, 0);
  const std::string message = "Calculating Computer Speed";
  for (std::size_t k = 0; k < message.size(); ++k) {
    const auto& glyph = Font8x8()[static_cast<std::uint8_t>(message[k])];
    for (std::size_t y = 0; y < 8; ++y) {
      for (std::size_t x = 0; x < 8; ++x) {
        if (glyph[y] & (0x80 >> x)) frame[y * 320 + k * 8 + x] = 15;
      }
    }
  }
  for (int i = 1; i <= passes; ++i) {
    const float pass = static_cast<float>(i);
    const auto column = static_cast<std::size_t>(std::nearbyint(pass / 320));  // halves to even
    const auto colour = static_cast<std::uint8_t>(static_cast<int>(std::floor(pass / 255)) & 255);
    for (std::size_t y = 11; y <= 15; ++y) frame[y * 320 + column] = colour;
  }
  return frame;
}

TEST(GameMenuEndToEnd, TheCalibrationBarGrowsPassByPass) {
  TempDir dir;
  InstallTitle(dir);
  // Each pass polls the keyboard once, 10 us of virtual time when it is
  // empty, and a shot is taken at the first poll after its time: at 0.5 s
  // the poll of pass 50001, at 0.99999 s the poll of the last pass.
  ExpectCleanRun(RunScript(dir, "key space\nwait 0.5\n" + Shot("half.png") + "wait 0.49999\n" + Shot("full.png")));
  struct Case {
    const char* shot;
    int passes;
    int lastColumn, lastColour;
  } cases[] = {{"half.png", 50001, 156, 196}, {"full.png", kCalibrationPasses, 312, 136}};
  for (const Case& c : cases) {
    Png png = ReadPng(dir.run() / c.shot);
    ASSERT_TRUE(png.ok) << c.shot;
    ASSERT_EQ(png.pixels.size(), 320u * 200u);
    // Spelled out for the bar's leading edge, then every pixel.
    EXPECT_EQ(png.At(c.lastColumn, 13), c.lastColour) << c.shot;
    EXPECT_EQ(png.At(c.lastColumn + 1, 13), 0) << c.shot;
    const std::vector<std::uint8_t> expected = CalibrationFrame(c.passes);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(png.pixels[i], expected[i]) << c.shot << " at (" << i % 320 << ", " << i / 320 << ")";
    }
  }
}

TEST(GameMenuEndToEnd, KeysTypedDuringTheCalibrationNeverReachTheMenu) {
  TempDir dir;
  InstallTitle(dir);
  // "4" would end the program, "1" show the difficulty list, "2" its answer.
  ExpectCleanRun(RunScript(dir, "key space\nwait 0.3\ntype 4123\nkey left\nwait 2.7\n" + Shot("menu.png")));
  ExpectScreen(dir.run() / "menu.png", Menu(MenuColours(RandomsAfterSeed(43200, 6), 0)));
}

// --- Menu choices ------------------------------------------------------------

TEST(GameMenuEndToEnd, TheAnswerToTwoThenTheMenuRedrawnWithNewColours) {
  TempDir dir;
  InstallTitle(dir);
  // Keys other than "1" to "4" are read and ignored, extended keys included.
  ExpectCleanRun(RunScript(dir, kToMenu + Shot("menu.png") + "type 05a#\nkey enter\nkey esc\nkey f1\nwait 0.2\n" +
                                    "key 2\nwait 0.5\n" + Shot("about.png") + "key space\nwait 2\n" +
                                    Shot("again.png")));
  const std::vector<float> draws = RandomsAfterSeed(43200, 12);
  const std::vector<int> first = MenuColours(draws, 0);
  ExpectScreen(dir.run() / "menu.png", Menu(first));
  TextScreen about = Menu(first);
  about.Put(15, 1, "That's what the readme", first[5]);
  about.Put(16, 1, "is for dolt!", first[5]);
  ExpectScreen(dir.run() / "about.png", about);
  ExpectScreen(dir.run() / "again.png", Menu(MenuColours(draws, 6)));
}

TEST(GameMenuEndToEnd, FourSaysTaTaAndAKeyEndsTheProgram) {
  TempDir dir;
  InstallTitle(dir);
  RunResult run =
      RunScript(dir, kToMenu + "key 4\nwait 0.5\n" + Shot("bye.png") + "key space\nwait 1\n" + Shot("late.png"),
                "--end-shot end.png");
  EXPECT_EQ(run.status, 0);
  // The program ended at the key, before the script's last two commands.
  EXPECT_EQ(run.errLines, std::vector<std::string>{"quandelmorix: 2 script commands were left when the program ended"});
  EXPECT_FALSE(fs::exists(dir.run() / "late.png"));
  const std::vector<int> colours = MenuColours(RandomsAfterSeed(43200, 6), 0);
  TextScreen bye = Menu(colours);
  bye.Put(15, 1, "Ta ta!", colours[5]);
  ExpectScreen(dir.run() / "bye.png", bye);
  // The screen was cleared in the menu's red before the end.
  ExpectScreen(dir.run() / "end.png", TextScreen{});
}

TEST(GameMenuEndToEnd, TheDifficultyListTakesOnlyOneToFive) {
  TempDir dir;
  InstallTitle(dir);
  // No key leads back to the menu; after the ignored ones, "5" starts the
  // game in the graphics mode.
  ExpectCleanRun(RunScript(dir, kToMenu +
                                    "key 1\nwait 0.5\ntype 06a9\nkey space\nkey esc\nkey enter\nkey left\nwait 0.2\n" +
                                    Shot("list.png") + "key 5\nwait 0.5\n" + Shot("game.png")));
  const std::vector<int> colours = MenuColours(RandomsAfterSeed(43200, 6), 0);
  TextScreen list = Menu(colours);
  const char* const lines[] = {"1. Wussy",       "2. Average", "3. Cool",
                               "4. Rising fast", "5. Arrgh!",  "I Will Play on Difficulty Level #"};
  for (int i = 0; i < 6; ++i) list.Put(15 + i, 1, lines[i], colours[5]);
  ExpectScreen(dir.run() / "list.png", list);
  EXPECT_EQ(ReadPng(dir.run() / "game.png").palette.size(), 256u) << "the game did not start";
}

// --- Best-player display -----------------------------------------------------

std::string BestRecord() { return "Bob" + std::string(12, ' ') + " 1234" + std::string(5, ' '); }

TEST(GameMenuEndToEnd, TheBestPlayerDisplayShowsTheStoredBytes) {
  struct Case {
    const char* what;
    bool fileThere;
    std::string bytes;  // the file before (and after) the visit
    std::string row4;   // the first 27 bytes, NULs for what the file lacks
  } cases[] = {
      {"no file yet", false, "", std::string(27, '\0')},
      {"a record", true, BestRecord(), BestRecord() + std::string(2, '\0')},
      {"a longer file", true, BestRecord() + "XYZ", BestRecord() + "XY"},
  };
  // With the clock at noon the seventh draw picks "Ultimate!".
  const std::vector<float> draws = RandomsAfterSeed(43200, 14);
  const std::vector<int> menu = MenuColours(draws, 0);
  const int recordColour = Colour(draws[7], 14);
  ASSERT_EQ(Colour(draws[6], 10), 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    InstallTitle(dir);
    if (c.fileThere) WriteWhole(dir.run() / "TazelDat.tzl", c.bytes);
    ExpectCleanRun(
        RunScript(dir, kToMenu + "key 3\nwait 0.5\n" + Shot("best.png") + "key space\nwait 2\n" + Shot("back.png")));
    // The file is made when missing and read without being changed.
    ASSERT_TRUE(fs::exists(dir.run() / "TazelDat.tzl"));
    EXPECT_EQ(ReadWhole(dir.run() / "TazelDat.tzl"), c.bytes);
    // Title and stars keep the colour of "I want to do #"; only the record
    // line gets a colour of its own.
    TextScreen best;
    best.Put(1, 1, "Ultimate!", menu[5]);
    best.Put(2, 1, "********", menu[5]);
    best.Put(4, 1, c.row4, recordColour);
    ExpectScreen(dir.run() / "best.png", best);
    ExpectScreen(dir.run() / "back.png", Menu(MenuColours(draws, 8)));
  }
}

TEST(GameMenuEndToEnd, EachTitleWithItsStars) {
  // Clock readings at start-up whose seed makes the display's first draw
  // pick each title in turn.
  struct Case {
    const char* clock;
    const char* title;
    int stars;
  } cases[] = {
      {"10:07:00.10", "The Champ!", 10},         {"06:56:00.06", "Da Bomb!", 7},
      {"07:49:00.07", "Ultimate!", 8},           {"07:35:00.07", "Best of the Best!", 17},
      {"06:00:00.06", "Best Quandelmorix!", 18}, {"06:35:00.06", "Quandelmorix King!", 18},
      {"10:49:00.10", "Top Player!", 11},        {"07:42:00.07", "Highest Score!", 14},
      {"07:28:00.07", "Best Player!", 12},       {"06:14:00.06", "Vintu Award for Best Player!", 28},
  };
  for (const Case& c : cases) {
    TempDir dir;
    InstallTitle(dir);
    ExpectCleanRun(
        RunScript(dir, std::string("clock ") + c.clock + "\n" + kToMenu + "key 3\nwait 0.5\ntext best.txt\n"));
    const std::vector<std::string> text = Lines(ReadWhole(dir.run() / "best.txt"));
    ASSERT_EQ(text.size(), 25u);
    const std::string title = c.title;
    EXPECT_EQ(text[0], title + std::string(kColumns - title.size(), ' ')) << c.clock;
    EXPECT_EQ(text[1], std::string(static_cast<std::size_t>(c.stars), '*') +
                           std::string(kColumns - static_cast<std::size_t>(c.stars), ' '))
        << c.clock;
  }
}

// --- Kept quirks ---------------------------------------------------------------

// The menu's random colours include the red of its background: such a line
// is there, but shows red on red. At noon the second menu's prompt does.
TEST(MenuQuirksEndToEnd, AMenuLineCanComeOutRedOnRed) {
  using namespace binary_run;
  TempDir dir;
  InstallTitle(dir);
  RunResult run = RunScript(dir, "wait 1\nkey space\nwait 3\nkey 3\nwait 1\nkey space\nwait 3\ntext m.txt\nshot m.png\n");
  EXPECT_EQ(run.status, 0);
  std::vector<std::string> text = Lines(ReadWhole(dir.run() / "m.txt"));
  ASSERT_EQ(text.size(), 25u);
  EXPECT_EQ(text[12].substr(0, 14), "I want to do #");
  Png shot = ReadPng(dir.run() / "m.png");
  ASSERT_TRUE(shot.ok);
  for (int column = 1; column <= 14; ++column) EXPECT_EQ(shot.Cell(13, column), std::set<int>{4}) << column;
}

}  // namespace
