// The window front end's own behaviour, in process, on SDL's dummy video
// driver: SDL's keys as the BIOS delivered them, the host's answers to
// window events, its waits and its end screen. The window binary is
// tested in tests/end_to_end/window/.
#include <gtest/gtest.h>
#include <SDL.h>

#include <cmath>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "frontends/common/keys/key_positions.h"
#include "frontends/common/recording/recording.h"
#include "frontends/common/recording/recording_layer.h"
#include "platform/clock.h"
#include "tests/support/binary_run.h"
#include "frontends/window/window_host.h"
#include "frontends/window/window_keys.h"
#include "frontends/window/window_video.h"
#include "platform/display.h"
#include "platform/keyboard.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

std::string Ext(int scan) { return std::string(1, '\0') + static_cast<char>(scan); }

// SDL names a key without a character by its usual place: on its own
// keyboard map every such place's keycode leads back to it, so the window
// may key them by place; a layout that moves one is still obeyed.
TEST(WindowKeysTest, AKeyWithoutACharacterTypesThePlaceItsKeycodeNames) {
  SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
  ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
  int named = 0;
  for (int position = 0; position < SDL_NUM_SCANCODES; ++position) {
    if (KeystrokeOfPosition(position).empty()) continue;
    ++named;
    const auto scancode = static_cast<SDL_Scancode>(position);
    EXPECT_EQ(KeycodePosition(SDL_GetKeyFromScancode(scancode)), position) << SDL_GetScancodeName(scancode);
    EXPECT_EQ(KeystrokePosition(SDL_Keysym{scancode, SDL_GetKeyFromScancode(scancode), 0, 0}), position);
  }
  EXPECT_GT(named, 0);
  SDL_Quit();
  const struct {
    const char* what;
    SDL_Scancode scancode;
    SDL_Keycode sym;
    int position;
  } moved[] = {
      {"Escape moved onto Caps Lock", SDL_SCANCODE_CAPSLOCK, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE},
      {"Colemak's Backspace on Caps Lock", SDL_SCANCODE_CAPSLOCK, SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE},
      {"Caps Lock moved onto Escape", SDL_SCANCODE_ESCAPE, SDLK_CAPSLOCK, SDL_SCANCODE_ESCAPE},
      {"a Russian letter", SDL_SCANCODE_A, 0x444, SDL_SCANCODE_A},
      {"a dead key", SDL_SCANCODE_LEFTBRACKET, SDLK_SCANCODE_MASK, SDL_SCANCODE_LEFTBRACKET},
      {"the keypad's 4", SDL_SCANCODE_KP_4, SDLK_KP_4, SDL_SCANCODE_KP_4},
      {"the keypad's Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER},
  };
  for (const auto& m : moved) EXPECT_EQ(KeystrokePosition(SDL_Keysym{m.scancode, m.sym, 0, 0}), m.position) << m.what;
}

// What SDL's modifiers make of a key's text: AltGr (SDL's Mode, or the
// right Alt), Ctrl, Alt and the logo key each make a chord; Shift and the
// locks only what they say.
TEST(WindowKeysTest, ModifiersAsTheKeysTakeThem) {
  const struct {
    Uint16 mod;
    bool shift, capsLock, numLock, chord;
  } cases[] = {
      {KMOD_NONE, false, false, false, false},   {KMOD_LSHIFT, true, false, false, false},
      {KMOD_RSHIFT | KMOD_NUM, true, false, true, false}, {KMOD_CAPS, false, true, false, false},
      {KMOD_MODE, false, false, false, true},    {KMOD_RALT, false, false, false, true},
      {KMOD_LCTRL, false, false, false, true},   {KMOD_RGUI | KMOD_NUM, false, false, true, true},
  };
  for (const auto& c : cases) {
    const KeyModifiers m = KeyModifiersOf(c.mod);
    EXPECT_EQ(m.shift, c.shift) << c.mod;
    EXPECT_EQ(m.capsLock, c.capsLock) << c.mod;
    EXPECT_EQ(m.numLock, c.numLock) << c.mod;
    EXPECT_EQ(m.chord, c.chord) << c.mod;
  }
}

// A window host on the dummy video driver, silent, its files in a fresh
// directory; events are pushed into SDL's queue as a desktop would send them.
class WindowHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    std::string pattern = (fs::temp_directory_path() / "qx_window_XXXXXX").string();
    directory_ = mkdtemp(pattern.data());
    WindowOptions options;
    options.mute = true;
    Reopen(options);
  }
  // A host of its own settings in place of the one there is.
  void Reopen(const WindowOptions& options) {
    SetHost(nullptr);
    layer_.reset();
    host_.reset();
    host_ = std::make_unique<WindowHost>(options, directory_.string());
    std::string error;
    ASSERT_TRUE(host_->Open(error)) << error;
    SetHost(host_.get());
    ResetPlatform();
  }
  void TearDown() override {
    ResetPlatform();
    SetHost(nullptr);
    layer_.reset();
    host_.reset();
    SDL_Quit();
    std::error_code ec;
    fs::remove_all(directory_, ec);
  }
  static void KeyDown(SDL_Keycode key, Uint16 mod = KMOD_NONE, bool repeat = false) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    event.key.keysym.mod = mod;
    event.key.repeat = repeat ? 1 : 0;
    SDL_PushEvent(&event);
  }
  // A key at its place, whatever the layout makes of it.
  static void KeyAt(SDL_Scancode place, SDL_Keycode key, Uint16 mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = place;
    event.key.keysym.mod = mod;
    SDL_PushEvent(&event);
    event.type = SDL_KEYUP;
    SDL_PushEvent(&event);
  }
  static void KeyUp(SDL_Keycode key) {
    SDL_Event event{};
    event.type = SDL_KEYUP;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    SDL_PushEvent(&event);
  }
  static void Text(const char* text) {
    SDL_Event event{};
    event.type = SDL_TEXTINPUT;
    SDL_strlcpy(event.text.text, text, sizeof event.text.text);
    SDL_PushEvent(&event);
  }
  // Every keystroke waiting, as the program would read them.
  static std::vector<std::string> ReadAll() {
    std::vector<std::string> keys;
    for (std::string key = ReadKey(); !key.empty(); key = ReadKey()) keys.push_back(key);
    return keys;
  }

  // The host as a run has it, wrapped in the recording layer.
  void Layered(Recorder* recorder, Replay* replay) {
    layer_ = std::make_unique<RecordingLayer>(*host_, recorder, replay, RecordingLayer::WhenReplayEnds::HandOver);
    SetHost(layer_.get());
    ResetPlatform();
  }

  fs::path directory_;
  std::unique_ptr<WindowHost> host_;
  std::unique_ptr<RecordingLayer> layer_;
};

TEST_F(WindowHostTest, KeysArriveAsTheBiosDeliveredThem) {
  KeyDown(SDLK_LEFT);
  KeyUp(SDLK_LEFT);
  KeyDown(SDLK_a);
  Text("a");
  KeyDown(SDLK_a, KMOD_NONE, true);  // the desktop's own repeat: ours decides
  Text("a");
  KeyUp(SDLK_a);
  KeyDown(SDLK_e);
  Text("\xC3\xA9");
  KeyUp(SDLK_e);
  KeyDown(SDLK_RETURN, KMOD_LALT);  // Alt+Enter is the window's, not the game's
  KeyUp(SDLK_RETURN);
  KeyDown(SDLK_LSHIFT);
  KeyDown(SDLK_RETURN);
  KeyUp(SDLK_RETURN);
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{Ext(75), "a", "\x82", "\r"}));
}

TEST_F(WindowHostTest, TheTypeAheadHoldsFifteenKeystrokes) {
  for (int i = 0; i < 20; ++i) Text("z");
  EXPECT_EQ(ReadAll().size(), 15u);
}

TEST_F(WindowHostTest, PrintScreenSavesTheModelledScreenAndIsNotAKey) {
  SetScreenMode(13);
  SetPixel(3, 4, 9);
  KeyDown(SDLK_PRINTSCREEN);
  KeyUp(SDLK_PRINTSCREEN);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(ReadAll().empty());
  std::string said = testing::internal::GetCapturedStdout();
  std::vector<fs::path> shots;
  for (const auto& entry : fs::directory_iterator(directory_ / "screenshots")) shots.push_back(entry.path());
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].extension(), ".png");
  EXPECT_EQ(said, "Screenshot saved: " + shots[0].string() + "\n");
}

TEST_F(WindowHostTest, ClosingTheWindowEndsTheProgramAtItsNextRead) {
  Layered(nullptr, nullptr);
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  try {
    ReadKey();
    FAIL() << "the program went on";
  } catch (const ProgramExit& exit) {
    EXPECT_EQ(exit.status, 0);
  }
  EXPECT_TRUE(layer_->Stopped());
}

TEST_F(WindowHostTest, WaitsLastUntilTheirMoment) {
  // Pause's rests are measured on the monotonic clock: a wait never returns
  // early, whatever wakes it.
  for (Ticks length : {Ticks{0}, kTicksPerPeriod, 16 * kTicksPerPeriod}) {
    Ticks moment = host_->Now() + length;
    Text("q");
    host_->WaitUntil(moment, TypeAhead());
    EXPECT_GE(host_->Now(), moment);
  }
  EXPECT_EQ(ReadAll().size(), 3u);
}

TEST_F(WindowHostTest, RecordsEverythingTheProgramTookAndWhereItWasStopped) {
  Recorder recorder;
  std::string error;
  const fs::path file = directory_ / "game.rec";
  ASSERT_TRUE(recorder.Open(file.string(), StartingFiles{}, error)) << error;
  Layered(&recorder, nullptr);
  float clock = Clock();
  ReadKey();  // an empty read: one poll
  Text("a");
  EXPECT_EQ(ReadKey(), "a");  // taken at the second poll, after one
  layer_->WaitUntil(layer_->Now(), TypeAhead());
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_THROW(ReadKey(), ProgramExit);
  ASSERT_TRUE(recorder.Close(error)) << error;

  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  char clockLine[32];
  std::snprintf(clockLine, sizeof clockLine, "clock %.2f\n", static_cast<double>(clock));
  EXPECT_EQ(text.str(), std::string(kRecordingHeader) + "\nbest-score none\npicture none\n" + clockLine +
                            "key 1 a\nquit 2 1 0\n");
}

// Where a recording runs out the player's keys take over; that is said
// once, and only if the program goes on to read them.
TEST_F(WindowHostTest, TheLiveKeyboardIsAnnouncedWhenTheProgramGoesOn) {
  const fs::path file = directory_ / "short.rec";
  std::ofstream(file) << kRecordingHeader << "\nbest-score none\npicture none\nkey 0 a\n";
  Replay replay;
  std::string error;
  ASSERT_TRUE(replay.Load(file.string(), error)) << error;
  Layered(nullptr, &replay);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReadKey(), "a");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "said before the program went on";
  testing::internal::CaptureStderr();
  ReadKey();
  ReadKey();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quandelmorix: the recording has ended; the keyboard is live\n");
}

// The end screen is held until a key that types something (a modifier
// alone does not end it) or the window's close; the title says why.
// A Russian or Greek layout's letters are not in code page 437 (or only as
// symbols): the key types what it types on a US layout, so that a and d
// steer. AltGr's characters, and Latin layouts, are left alone.
TEST_F(WindowHostTest, ALetterTheGameCannotReadTypesTheUsKeysCharacter) {
  const struct {
    const char* what;
    SDL_Scancode place;
    SDL_Keycode key;
    Uint16 mod;
    const char* text;
    std::vector<std::string> typed;
  } cases[] = {
      {"Russian a", SDL_SCANCODE_A, 0x444, KMOD_NONE, "\xD1\x84", {"a"}},
      {"Russian D with Shift", SDL_SCANCODE_D, 0x432, KMOD_LSHIFT, "\xD0\x92", {"D"}},
      {"Russian a with Caps Lock", SDL_SCANCODE_A, 0x444, KMOD_CAPS, "\xD0\xA4", {"A"}},
      {"Greek d", SDL_SCANCODE_D, 0x3B4, KMOD_NONE, "\xCE\xB4", {"d"}},
      {"a letter typed with AltGr", SDL_SCANCODE_A, 0x444, KMOD_RALT | KMOD_MODE, "\xD1\x84", {}},
      {"German z on the y key", SDL_SCANCODE_Y, SDLK_z, KMOD_NONE, "z", {"z"}},
      {"French \xC3\xA9", SDL_SCANCODE_2, 0xE9, KMOD_NONE, "\xC3\xA9", {"\x82"}},
  };
  for (const auto& c : cases) {
    KeyAt(c.place, c.key, c.mod);
    Text(c.text);
    EXPECT_EQ(ReadAll(), c.typed) << c.what;
  }
}

TEST_F(WindowHostTest, TheKeypadWithoutNumLockGivesThePcsCursorKeys) {
  KeyAt(SDL_SCANCODE_KP_1, SDLK_KP_1);
  KeyAt(SDL_SCANCODE_KP_8, SDLK_KP_8);
  KeyAt(SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD);
  KeyAt(SDL_SCANCODE_KP_5, SDLK_KP_5);  // no cursor key, and no text either
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{Ext(79), Ext(72), Ext(83)}));
  // With Num Lock the digits come as text, as before.
  KeyAt(SDL_SCANCODE_KP_1, SDLK_KP_1, KMOD_NUM);
  Text("1");
  EXPECT_EQ(ReadAll(), std::vector<std::string>{"1"});
}

// The PC repeats the key pressed last; Shift pressed while a letter
// repeats is that key, and it types nothing.
TEST_F(WindowHostTest, ShiftPressedWhileAKeyRepeatsEndsTheRepeat) {
  KeyDown(SDLK_x);
  Text("x");
  host_->WaitUntil(host_->Now() + kTicksPerSecond * 3 / 4, TypeAhead());  // the delay of 0.5 s and a few repeats
  const std::size_t typed = ReadAll().size();
  EXPECT_GE(typed, 3u);
  KeyDown(SDLK_LSHIFT);
  host_->WaitUntil(host_->Now() + kTicksPerSecond / 2, TypeAhead());
  EXPECT_EQ(ReadAll(), std::vector<std::string>{}) << "the x went on repeating under Shift";
}

// Desktops take Print Screen for their own tool; F12 saves a screenshot
// too and the game never sees it. The names sort in the order taken.
TEST_F(WindowHostTest, F12SavesAScreenshotAndTheNamesSortInTheOrderTaken) {
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) KeyAt(SDL_SCANCODE_F12, SDLK_F12);
  EXPECT_EQ(ReadAll(), std::vector<std::string>{});
  std::vector<std::string> said = binary_run::Lines(testing::internal::GetCapturedStdout());
  ASSERT_EQ(said.size(), 3u);
  std::vector<std::string> names;
  for (const std::string& line : said) names.push_back(fs::path(line).filename().string());
  for (const std::string& name : names) {
    EXPECT_TRUE(std::regex_match(name, std::regex("quandelmorix-[0-9]{8}-[0-9]{6}-[0-9]{2}\\.png"))) << name;
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << names[0] << " " << names[1] << " " << names[2];
  EXPECT_EQ(binary_run::FilesIn(directory_ / "screenshots").size(), 3u);

  // The keys are a setting: without F12 among them it is the game's again.
  WindowOptions options;
  options.mute = true;
  options.screenshotKeys = {0x44};  // F11
  Reopen(options);
  testing::internal::CaptureStdout();
  KeyAt(SDL_SCANCODE_F12, SDLK_F12);
  KeyAt(SDL_SCANCODE_F11, SDLK_F11);
  EXPECT_EQ(ReadAll(), std::vector<std::string>{Ext(134)});
  EXPECT_EQ(binary_run::Lines(testing::internal::GetCapturedStdout()).size(), 1u);
}

// A screenshot is never saved through a link another user could have
// made: here the screenshots folder of a game directory anyone may write
// in, planted as a link to a folder of the player's. One line says why.
TEST_F(WindowHostTest, AScreenshotIsNotSavedThroughALinkAnotherUserCouldHaveMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root, to take the user's id";
  const fs::path mine = directory_ / "mine", folder = directory_ / "screenshots";
  fs::create_directory(mine);
  fs::permissions(mine, fs::perms::owner_all);
  fs::permissions(directory_, fs::perms::all);
  ASSERT_TRUE(binary_run::PlantLink(directory_, mine.string(), "screenshots"));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  KeyAt(SDL_SCANCODE_F12, SDLK_F12);
  EXPECT_EQ(ReadAll(), std::vector<std::string>{});
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const std::vector<std::string> lines = binary_run::Lines(said);
  ASSERT_EQ(lines.size(), 1u) << said;
  const std::string start = "quandelmorix: cannot save a screenshot as " + folder.string() + "/quandelmorix-";
  const std::string end = ".png: it leads through " + folder.string() +
                          ", a link that another user could have made (the link belongs to user 43210)";
  EXPECT_EQ(lines[0].rfind(start, 0), 0u) << lines[0];
  EXPECT_TRUE(lines[0].size() > end.size() && lines[0].compare(lines[0].size() - end.size(), end.size(), end) == 0)
      << lines[0];
  EXPECT_TRUE(binary_run::FilesIn(mine).empty());
}

// A mapped key types its keystroke and not its own text; the recording
// holds what the game read, so a replay needs no key map.
TEST_F(WindowHostTest, AMappedKeyTypesItsKeystrokeAndTheRecordingHoldsIt) {
  WindowOptions options;
  options.mute = true;
  options.keys = {{0x50, "a"}, {0x04, "d"}};  // Left, and the a key
  Reopen(options);
  Recorder recorder;
  std::string error;
  const fs::path file = directory_ / "mapped.rec";
  ASSERT_TRUE(recorder.Open(file.string(), StartingFiles{}, error)) << error;
  Layered(&recorder, nullptr);
  KeyAt(SDL_SCANCODE_LEFT, SDLK_LEFT);
  KeyAt(SDL_SCANCODE_A, SDLK_a);
  Text("a");
  KeyAt(SDL_SCANCODE_RIGHT, SDLK_RIGHT);
  EXPECT_EQ(ReadAll(), (std::vector<std::string>{"a", "d", Ext(77)}));
  ASSERT_TRUE(recorder.Close(error)) << error;
  std::vector<std::string> keys;
  for (const std::string& line : binary_run::Lines(binary_run::ReadWhole(file))) {
    if (line.rfind("key ", 0) == 0) keys.push_back(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "d", "right"}));
}

TEST_F(WindowHostTest, AHeldEndScreenWaitsForAKeyOrTheClose) {
  KeyDown(SDLK_LSHIFT);
  KeyDown(SDLK_x);
  KeyUp(SDLK_x);
  host_->HoldEndScreen();
  SDL_Window* window = SDL_GetWindowFromID(1);
  ASSERT_NE(window, nullptr);
  EXPECT_NE(std::string(SDL_GetWindowTitle(window)).find("the game has ended"), std::string::npos);
  // The key that ended it was taken; only its release is left.
  SDL_Event left{};
  ASSERT_EQ(SDL_PollEvent(&left), 1);
  EXPECT_EQ(left.type, SDL_KEYUP);
  EXPECT_EQ(SDL_PollEvent(&left), 0);

  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  host_->HoldEndScreen();
}

}  // namespace
