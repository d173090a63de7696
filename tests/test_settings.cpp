// The window's settings file: what is read from it, what the command line
// keeps for its run, the lines that cannot be read, the bounds, and the
// state written back into it without losing a line of the player's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frontends/common/command_line.h"
#include "frontends/window/settings.h"
#include "tests/binary_run.h"

namespace {

namespace fs = std::filesystem;
using binary_run::ReadWhole;
using binary_run::TempDir;
using binary_run::WriteWhole;

// The check is an EXPECT because an ASSERT cannot be used in a function that returns a value. A
// refused command line is therefore reported with its error text and the test carries on with
// whatever options the parse left.
WindowOptions FromCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line = ParseCommandLine(arguments);
  EXPECT_EQ(line.action, CommandLine::Action::Window) << line.error;
  return line.window;
}

// The same file is read over two different sets of command line options. The command line has to
// be parsed first, since ReadSettings works on the options it is handed and must leave alone what
// was given there.
TEST(Settings, EveryOptionIsReadAndTheCommandLineWinsForItsRun) {
  TempDir dir;
  const fs::path file = dir.root() / "settings";
  // The spellings differ on purpose: capitals, indentation, spaces or none around the equals sign,
  // a space or a hyphen inside a name, and yes, on and true alike. A # after a space starts a
  // comment, so Scale gives 4, but the # directly after "Space:" is the character that key types.
  WriteWhole(file,
             "# my settings\n"
             "\n"
             "  Scale = 4   # the big one\n"
             "fullscreen = yes\n"
             "square pixels = on\n"
             "volume=20\n"
             "mute = no\n"
             "raw-speaker = true\n"
             "key repeat = 250,30\n"
             "keys = Left:a Right:d Space:#\n"
             "screenshot-keys = F11\n");
  WindowOptions options = FromCommandLine({});
  std::vector<std::string> warnings;
  ASSERT_TRUE(ReadSettings(file.string(), options, warnings));
  EXPECT_EQ(warnings, std::vector<std::string>{});
  EXPECT_EQ(options.scale, 4);
  EXPECT_TRUE(options.fullscreen);
  EXPECT_TRUE(options.squarePixels);
  EXPECT_EQ(options.volume, 20);
  EXPECT_FALSE(options.mute);
  EXPECT_TRUE(options.rawSpeaker);
  EXPECT_EQ(options.repeatDelayMs, 250);
  EXPECT_EQ(options.repeatPerSecond, 30);
  // The names in the file arrive as key positions: Space is 0x2C here, and F11 below is 0x44.
  EXPECT_EQ(options.keys, (KeyMap{{key_position::kLeft, "a"}, {key_position::kRight, "d"}, {0x2C, "#"}}));
  EXPECT_EQ(options.screenshotKeys, std::vector<int>{0x44});

  // What the command line says stands, however the file differs.
  options = FromCommandLine({"--scale", "2", "--windowed", "--volume", "70", "--repeat", "500,10"});
  // --windowed asks for a value equal to the default, so comparing fullscreen with its default
  // could not show that it was given. The file says yes and the result must still be no.
  ASSERT_TRUE(ReadSettings(file.string(), options, warnings));
  EXPECT_EQ(options.scale, 2);
  EXPECT_FALSE(options.fullscreen);
  EXPECT_EQ(options.volume, 70);
  EXPECT_EQ(options.repeatDelayMs, 500);
  EXPECT_TRUE(options.squarePixels) << "what the command line left open comes from the file";

  // A size in pixels and a scale are one setting: the later line wins, and
  // a --scale beats both.
  WriteWhole(file, "scale = 4\nsize = 1000x700\n");
  options = FromCommandLine({});
  ASSERT_TRUE(ReadSettings(file.string(), options, warnings));
  // A scale of 0 means that none is set and the size in pixels counts. Taking the size line has to
  // clear the 4 read just before it, or both would be in force.
  EXPECT_EQ(options.scale, 0);
  EXPECT_EQ(options.width, 1000);
  EXPECT_EQ(options.height, 700);
  options = FromCommandLine({"--scale", "1"});
  ASSERT_TRUE(ReadSettings(file.string(), options, warnings));
  EXPECT_EQ(options.scale, 1);
  // Width 0 is the reverse case: the file's size line comes last, yet --scale keeps it out
  // entirely.
  EXPECT_EQ(options.width, 0);
}

// Good lines stand first and last, with ten bad ones between them, so the test also shows that
// reading goes on after a bad line. A refused value must not disturb an earlier good one: volume
// stays 30 after "loud".
TEST(Settings, ALineThatCannotBeReadIsSkippedWithOneWarningNamingItsDefault) {
  TempDir dir;
  const std::string file = (dir.root() / "settings").string();
  WriteWhole(file,
             "volume = 30\n"
             "volume = loud\n"
             "scale = 0\n"
             "fullscreen = maybe\n"
             "bogus = 1\n"
             "just some words\n"
             "size = 100x100\n"
             "keys = Left:a Shift:b\n"
             "keys = Up:\x1b[2J\n"
             "screenshot-keys = PrintScreen Elsewhere\n"
             "repeat = 5,5\n"
             "mute = yes\n");
  WindowOptions options = FromCommandLine({});
  std::vector<std::string> warnings;
  ASSERT_TRUE(ReadSettings(file, options, warnings));
  const std::string at = file + ":";
  // Ten warnings are as many as are given in full, so no closing count follows. The escape byte in
  // the keys line is quoted as the visible text \x1B, which keeps a terminal from acting on it.
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                at + "2: volume needs a whole number from 0 to 100, not \"loud\"; skipped (the default is 50)",
                at + "3: scale needs a whole number from 1 to 16, not \"0\"; skipped (the default is 3)",
                at + "4: fullscreen needs yes or no, not \"maybe\"; skipped (the default is no)",
                at + "5: no setting is called \"bogus\"; skipped",
                at + "6: \"just some words\" is not NAME = VALUE; skipped",
                at + "7: size needs WIDTHxHEIGHT in pixels, from 160x100 to 16384x16384, not \"100x100\"; skipped"
                     " (the default is 960x720)",
                at + "8: no key is called \"Shift\"; skipped (the default is no key map)",
                at + "9: \"\\x1B[2J\" is no keystroke (a character, space, enter, left, f1, scan:N ...);"
                     " skipped (the default is no key map)",
                at + "10: no key is called \"Elsewhere\"; skipped (the default is PrintScreen F12)",
                at + "11: repeat needs DELAY_MS,PER_SECOND, a delay of 100 to 2000 ms and 1 to 50 repeats a second,"
                     " for example 500,10.9, not \"5,5\"; skipped (the default is 500,10.9)",
            }));
  // The good lines around them are taken.
  EXPECT_EQ(options.volume, 30);
  // This is the field's untouched value, not the refused "0"; the warning above is what shows that
  // the line was skipped.
  EXPECT_EQ(options.scale, 0);
  EXPECT_FALSE(options.fullscreen);
  // Left:a is valid by itself, but its line also names Shift, and one bad entry drops the whole
  // line.
  EXPECT_TRUE(options.keys.empty());
  EXPECT_TRUE(options.mute);
}

TEST(Settings, EveryFileIsBoundedAndAFileThatIsNoneIsRefusedInOneLine) {
  TempDir dir;
  const std::string file = (dir.root() / "settings").string();
  std::vector<std::string> warnings;
  WindowOptions options;

  // No file: no settings and no word about it.
  EXPECT_TRUE(ReadSettings(file, options, warnings));
  EXPECT_TRUE(warnings.empty());

  // A page of nonsense: ten lines said, the rest counted.
  std::string nonsense;
  // Of 500 bad lines, 10 get a warning each and the other 490 share the eleventh.
  for (int i = 0; i < 500; ++i) nonsense += "nonsense\n";
  WriteWhole(file, nonsense);
  ASSERT_TRUE(ReadSettings(file, options, warnings));
  ASSERT_EQ(warnings.size(), 11u);
  EXPECT_EQ(warnings.back(), file + ": 490 more lines that cannot be read are skipped too");

  const std::string refused[] = {"larger than 64 KB, the most a settings file may be", "not a regular file",
                                 "not a regular file"};
  // The good first line makes the file 12 bytes larger than the bound. The volume of 50 checked
  // below shows that nothing is taken from a file that is refused, not even the part within the
  // bound.
  WriteWhole(file, "volume = 10\n" + std::string(kMaxSettingsBytes, '#'));
  fs::create_directory(dir.root() / "folder");
  // Opening a pipe for reading normally blocks until a writer appears, so a plain open would hang
  // the test here.
  ASSERT_EQ(mkfifo((dir.root() / "pipe").c_str(), 0600), 0);
  const std::string paths[] = {file, (dir.root() / "folder").string(), (dir.root() / "pipe").string()};
  for (int i = 0; i < 3; ++i) {
    // Starting afresh ties the single warning and the default volume to this path alone. The
    // entries of paths and refused match by index.
    warnings.clear();
    options = WindowOptions{};
    // A pipe nobody writes to must not hold the game up.
    EXPECT_FALSE(ReadSettings(paths[i], options, warnings));
    EXPECT_EQ(warnings, std::vector<std::string>{paths[i] + ": " + refused[i] + "; the settings are not used"});
    EXPECT_EQ(options.volume, 50);
  }
}

// SettingsWithValues turns text into text, so these cases need no file. The last of two equal
// names is the one to change, because a later line wins when the file is read; changing the first
// would have no effect. A last line without a newline gets one before anything is added after it.
TEST(Settings, ValuesArePutInPlaceOfTheirLastLineAndEverythingElseIsKept) {
  const struct {
    const char* what;
    std::string before;
    std::vector<std::pair<std::string, std::string>> values;
    std::string after;
  } cases[] = {
      {"in place, the comment kept",
       "# mine\nvolume = 20\n  fullscreen=no   # my choice\nbogus line\n",
       {{"fullscreen", "yes"}},
       "# mine\nvolume = 20\n  fullscreen = yes   # my choice\nbogus line\n"},
      {"the last of two lines",
       "Fullscreen = no\nfullscreen = no\n",
       {{"fullscreen", "yes"}},
       "Fullscreen = no\nfullscreen = yes\n"},
      {"a size takes the place of a scale",
       "scale = 4 # big\nmute = yes",
       {{"size", "800x600"}, {"fullscreen", "yes"}},
       "size = 800x600 # big\nmute = yes\nfullscreen = yes\n"},
      {"added to a new file under a few words for the player",
       "",
       {{"fullscreen", "yes"}},
       "# Quandelmorix! window settings: NAME = VALUE lines, # starts a comment.\n"
       "# scale = 3, size = 960x720, fullscreen = no, square-pixels = no, volume = 50,\n"
       "# mute = no, raw-speaker = no, repeat = 500,10.9, keys = Left:a Right:d,\n"
       "# screenshot-keys = PrintScreen F12 (see quandelmorix(6)).\n"
       "fullscreen = yes\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(SettingsWithValues(c.before, c.values), c.after) << c.what;
}

TEST(Settings, TheStateIsWrittenBesideTheFileAndRenamedOverIt) {
  TempDir dir;
  const fs::path folder = dir.root() / "config" / "quandelmorix", file = folder / "settings";
  std::string error;

  // The folder is made where there is none.
  ASSERT_TRUE(WriteSettings(file.string(), {{"fullscreen", "yes"}}, error)) << error;
  // The newline in front proves that the setting starts its own line below the introductory
  // comment.
  EXPECT_NE(ReadWhole(file).find("\nfullscreen = yes\n"), std::string::npos);

  WriteWhole(file, "# mine\nscale = 2\n");
  // The new file has to take over these permission bits, since a rename would otherwise leave the
  // player's file with those of the temporary one.
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  ASSERT_TRUE(WriteSettings(file.string(), {{"size", "700x500"}}, error)) << error;
  EXPECT_EQ(ReadWhole(file), "# mine\nsize = 700x500\n");
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  // The old file still exists while its replacement is written, so the two cannot share an inode
  // number. With a rename, a reader finds either the old text or the new, not half of one.
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not renamed over";
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  EXPECT_EQ(binary_run::FilesIn(folder), std::set<std::string>{"settings"}) << "a temporary file was left";

  // A link (a player's dotfiles) stays a link; its target gets the text.
  const fs::path target = dir.root() / "dotfiles-settings";
  // The real file is moved away first so that its name is free for the link.
  fs::rename(file, target);
  fs::create_symlink(target, file);
  ASSERT_TRUE(WriteSettings(file.string(), {{"fullscreen", "no"}}, error)) << error;
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(ReadWhole(target), "# mine\nsize = 700x500\nfullscreen = no\n");

  // A file that has grown past the bound meanwhile is not cut down to it.
  const std::string large = std::string(kMaxSettingsBytes + 1, '#');
  WriteWhole(target, large);
  EXPECT_FALSE(WriteSettings(file.string(), {{"fullscreen", "yes"}}, error));
  // The message names the path that was passed in, which is the link, not its target.
  EXPECT_EQ(error, file.string() + ": larger than 64 KB, the most a settings file may be");
  EXPECT_EQ(ReadWhole(target), large);
}

// --windowed is listed under "fullscreen", the name of the setting it decides, so that it can be
// matched with the file's line. --no-settings has its own flag and is not listed, being no setting
// itself.
TEST(Settings, TheCommandLineNamesWhatItGaveAndRefusesBothWindowModes) {
  CommandLine line = ParseCommandLine({"--fullscreen", "--windowed"});
  EXPECT_EQ(line.action, CommandLine::Action::Refused);
  EXPECT_EQ(line.error, "--fullscreen and --windowed cannot be used together (see quandelmorix --help)");
  WindowOptions options = FromCommandLine({"--windowed", "--mute", "--no-settings", "--volume=5"});
  EXPECT_EQ(options.given, (std::vector<std::string>{"fullscreen", "mute", "volume"}));
  EXPECT_TRUE(options.noSettings);
  // The headless runner reads no settings, so --no-settings is no error there.
  EXPECT_EQ(ParseCommandLine({"--headless", "--script", "s.txt", "--no-settings"}).action,
            CommandLine::Action::Headless);
}

}  // namespace
