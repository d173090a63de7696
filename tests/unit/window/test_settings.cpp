// The window's settings file: what is read from it, what the command line
// keeps for its run, the lines that cannot be read, the bounds, and the
// state written back into it without losing a line of the player's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "frontends/launcher/command_line.h"
#include "frontends/window/settings.h"
#include "tests/support/binary_run.h"

namespace {

namespace fs = std::filesystem;
using binary_run::ReadWhole;
using binary_run::TempDir;
using binary_run::WriteWhole;

WindowOptions FromCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line = ParseCommandLine(arguments);
  EXPECT_EQ(line.action, CommandLine::Action::Window) << line.error;
  return line.window;
}

TEST(SettingsTest, EveryOptionIsReadAndTheCommandLineWinsForItsRun) {
  TempDir dir;
  const fs::path file = dir.root() / "settings";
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
  EXPECT_EQ(options.keys, (KeyMap{{key_position::kLeft, "a"}, {key_position::kRight, "d"}, {0x2C, "#"}}));
  EXPECT_EQ(options.screenshotKeys, std::vector<int>{0x44});

  // What the command line says stands, however the file differs.
  options = FromCommandLine({"--scale", "2", "--windowed", "--volume", "70", "--repeat", "500,10"});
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
  EXPECT_EQ(options.scale, 0);
  EXPECT_EQ(options.width, 1000);
  EXPECT_EQ(options.height, 700);
  options = FromCommandLine({"--scale", "1"});
  ASSERT_TRUE(ReadSettings(file.string(), options, warnings));
  EXPECT_EQ(options.scale, 1);
  EXPECT_EQ(options.width, 0);
}

TEST(SettingsTest, ALineThatCannotBeReadIsSkippedWithOneWarningNamingItsDefault) {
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
  EXPECT_EQ(options.scale, 0);
  EXPECT_FALSE(options.fullscreen);
  EXPECT_TRUE(options.keys.empty());
  EXPECT_TRUE(options.mute);
}

// Some editors begin a UTF-8 file with a byte-order mark; it is no part of
// the first line. Anywhere else it is a character like any other.
TEST(SettingsTest, AByteOrderMarkBeforeTheFirstLineIsPassedOver) {
  TempDir dir;
  const std::string file = (dir.root() / "settings").string();
  WriteWhole(file, "\xEF\xBB\xBFvolume = 30\nmute = yes\n");
  WindowOptions options = FromCommandLine({});
  std::vector<std::string> warnings;
  ASSERT_TRUE(ReadSettings(file, options, warnings));
  EXPECT_EQ(warnings, std::vector<std::string>{});
  EXPECT_EQ(options.volume, 30);
  EXPECT_TRUE(options.mute);

  WriteWhole(file, "volume = 30\n\xEF\xBB\xBFmute = yes\n");
  options = FromCommandLine({});
  ASSERT_TRUE(ReadSettings(file, options, warnings));
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].substr(0, file.size() + 3), file + ":2:");
  EXPECT_FALSE(options.mute);
}

// The window takes Shift, Ctrl, Alt, the logo keys and the three locks for
// modifiers, and never for a screenshot: a list that names one would be
// taken and then do nothing, so it is refused as any other wrong list.
TEST(SettingsTest, AModifierKeyNamedAsAScreenshotKeyIsRefused) {
  TempDir dir;
  const std::string file = (dir.root() / "settings").string();
  WriteWhole(file,
             "screenshot-keys = F11\n"
             "screenshot-keys = LeftShift CapsLock\n"
             "screenshot-keys = F10 numlock\n"
             "screenshot-keys = ScrollLock\n"
             "screenshot-keys = RightCtrl\n"
             "screenshot-keys = LeftAlt\n"
             "screenshot-keys = RightGui\n");
  WindowOptions options = FromCommandLine({});
  std::vector<std::string> warnings;
  ASSERT_TRUE(ReadSettings(file, options, warnings));
  std::vector<std::string> expected;
  int line = 1;
  for (const char* key : {"LeftShift", "NumLock", "ScrollLock", "RightCtrl", "LeftAlt", "RightGui"}) {
    expected.push_back(file + ":" + std::to_string(++line) + ": " + key +
                       " is a modifier key, which never saves a screenshot; skipped (the default is PrintScreen F12)");
  }
  EXPECT_EQ(warnings, expected);
  EXPECT_EQ(options.screenshotKeys, std::vector<int>{0x44}) << "the one good line stands";
}

// The rewind key is off unless a line names one key; a line that names
// something else is refused as any other, the last good one standing.
TEST(SettingsTest, TheRewindKeyIsNoneUnlessALineNamesOneKey) {
  TempDir dir;
  const std::string file = (dir.root() / "settings").string();
  WindowOptions options = FromCommandLine({});
  EXPECT_EQ(options.rewindKey, 0);
  WriteWhole(file,
             "rewind-key = F9\n"
             "rewind-key = LeftShift\n"
             "rewind-key = F9 F10\n");
  std::vector<std::string> warnings;
  ASSERT_TRUE(ReadSettings(file, options, warnings));
  EXPECT_EQ(options.rewindKey, 0x42);  // F9
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], file + ":2: rewind-key needs one key by its US place (F9, Pause, ...) or none, not "
                                "\"LeftShift\"; skipped (the default is none)");
  WriteWhole(file, "rewind-key = none\n");
  ASSERT_TRUE(ReadSettings(file, options, warnings));
  EXPECT_EQ(options.rewindKey, 0);
}

TEST(SettingsTest, EveryFileIsBoundedAndAFileThatIsNoneIsRefusedInOneLine) {
  TempDir dir;
  const std::string file = (dir.root() / "settings").string();
  std::vector<std::string> warnings;
  WindowOptions options;

  // No file: no settings and no word about it.
  EXPECT_TRUE(ReadSettings(file, options, warnings));
  EXPECT_TRUE(warnings.empty());

  // A page of nonsense: ten lines said, the rest counted.
  std::string nonsense;
  for (int i = 0; i < 500; ++i) nonsense += "nonsense\n";
  WriteWhole(file, nonsense);
  ASSERT_TRUE(ReadSettings(file, options, warnings));
  ASSERT_EQ(warnings.size(), 11u);
  EXPECT_EQ(warnings.back(), file + ": 490 more lines that cannot be read are skipped too");

  const std::string refused[] = {"larger than 64 KB, the most a settings file may be", "not a regular file",
                                 "not a regular file"};
  WriteWhole(file, "volume = 10\n" + std::string(kMaxSettingsBytes, '#'));
  fs::create_directory(dir.root() / "folder");
  ASSERT_EQ(mkfifo((dir.root() / "pipe").c_str(), 0600), 0);
  const std::string paths[] = {file, (dir.root() / "folder").string(), (dir.root() / "pipe").string()};
  for (int i = 0; i < 3; ++i) {
    warnings.clear();
    options = WindowOptions{};
    // A pipe nobody writes to must not hold the game up.
    EXPECT_FALSE(ReadSettings(paths[i], options, warnings));
    EXPECT_EQ(warnings, std::vector<std::string>{paths[i] + ": " + refused[i] + "; the settings are not used"});
    EXPECT_EQ(options.volume, 50);
  }
}

TEST(SettingsTest, ValuesArePutInPlaceOfTheirLastLineAndEverythingElseIsKept) {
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
      {"a byte-order mark stays before the first line, which is found",
       "\xEF\xBB\xBFsize = 640x480\nmute = yes\n",
       {{"size", "800x600"}},
       "\xEF\xBB\xBFsize = 800x600\nmute = yes\n"},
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

TEST(SettingsTest, TheStateIsWrittenBesideTheFileAndRenamedOverIt) {
  TempDir dir;
  const fs::path folder = dir.root() / "config" / "quandelmorix", file = folder / "settings";
  std::string error;

  // The folder is made where there is none.
  ASSERT_TRUE(WriteSettings(file.string(), {{"fullscreen", "yes"}}, error)) << error;
  EXPECT_NE(ReadWhole(file).find("\nfullscreen = yes\n"), std::string::npos);

  WriteWhole(file, "# mine\nscale = 2\n");
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  ASSERT_TRUE(WriteSettings(file.string(), {{"size", "700x500"}}, error)) << error;
  EXPECT_EQ(ReadWhole(file), "# mine\nsize = 700x500\n");
  struct stat after {};
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "written in place, not renamed over";
  EXPECT_EQ(after.st_mode & 0777, 0640u);
  EXPECT_EQ(binary_run::FilesIn(folder), std::set<std::string>{"settings"}) << "a temporary file was left";

  // A link (a player's dotfiles) stays a link; its target gets the text.
  const fs::path target = dir.root() / "dotfiles-settings";
  fs::rename(file, target);
  fs::create_symlink(target, file);
  ASSERT_TRUE(WriteSettings(file.string(), {{"fullscreen", "no"}}, error)) << error;
  EXPECT_TRUE(fs::is_symlink(file));
  EXPECT_EQ(ReadWhole(target), "# mine\nsize = 700x500\nfullscreen = no\n");

  // A file that has grown past the bound meanwhile is not cut down to it.
  const std::string large = std::string(kMaxSettingsBytes + 1, '#');
  WriteWhole(target, large);
  EXPECT_FALSE(WriteSettings(file.string(), {{"fullscreen", "yes"}}, error));
  EXPECT_EQ(error, file.string() + ": larger than 64 KB, the most a settings file may be");
  EXPECT_EQ(ReadWhole(target), large);
}

// What is not the program's to write stays as it was, to the byte, and one
// line says why: a file made read-only (also to root, who could write it),
// a file in which no line names a setting (a link to a system's file, a
// file emptied), one that would grow past the bound the reader sets, and a
// value the reader would refuse.
TEST(SettingsTest, WhatIsNotTheProgramsToWriteIsLeftAsItWas) {
  TempDir dir;
  const fs::path file = dir.run() / "settings", other = dir.run() / "passwd";
  const std::string passwd =
      "root:x:0:0:root:/root:/bin/bash\n"
      "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n";
  // 65,526 bytes, which the line for the size takes past 64 KB.
  const std::string nearlyFull = "volume = 30\n" + std::string(65513, '#') + "\n";
  const std::vector<std::pair<std::string, std::string>> size = {{"size", "800x600"}};
  const struct {
    const char* what;
    std::string text;
    bool linked;
    fs::perms mode;
    std::vector<std::pair<std::string, std::string>> values;
    std::string why;
  } cases[] = {
      {"made read-only", "scale = 2\n", false, fs::perms(0444), size, "it is not writable"},
      {"read-only to its owner only", "scale = 2\n", false, fs::perms(0466), size, "it is not writable"},
      {"a link to a file of no settings", passwd, true, fs::perms(0644), size,
       "no line of it names a setting, so it is not written"},
      {"emptied", "", false, fs::perms(0644), size, "no line of it names a setting, so it is not written"},
      {"only comments", "# to come\n", false, fs::perms(0644), size,
       "no line of it names a setting, so it is not written"},
      {"past 64 KB with the new line", nearlyFull, false, fs::perms(0644), size,
       "it would grow past 64 KB, the most a settings file may be"},
      {"a size too small", "scale = 2\n", false, fs::perms(0644), {{"size", "1x1"}},
       "size = 1x1 is not written: size needs WIDTHxHEIGHT in pixels, from 160x100 to 16384x16384"},
      {"a size too large", "scale = 2\n", false, fs::perms(0644), {{"fullscreen", "yes"}, {"size", "16385x900"}},
       "size = 16385x900 is not written: size needs WIDTHxHEIGHT in pixels, from 160x100 to 16384x16384"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file);
    fs::remove(other);
    const fs::path written = c.linked ? other : file;
    WriteWhole(written, c.text);
    fs::permissions(written, c.mode);
    if (c.linked) fs::create_symlink(other, file);
    struct stat before {};
    ASSERT_EQ(stat(written.c_str(), &before), 0);
    std::string error;
    EXPECT_FALSE(WriteSettings(file.string(), c.values, error));
    EXPECT_EQ(error, file.string() + ": " + c.why);
    fs::permissions(written, fs::perms(0644));
    EXPECT_EQ(ReadWhole(written), c.text);
    struct stat after {};
    ASSERT_EQ(stat(written.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
    EXPECT_EQ(fs::is_symlink(file), c.linked);
    EXPECT_EQ(binary_run::FilesIn(dir.run()).size(), c.linked ? 2u : 1u) << "a file was left";
  }

  // A line that names a setting makes it a settings file, whatever its
  // value; and up to 64 KB in all it is written.
  const std::string full = "volume = loud\n" + std::string(65506, '#') + "\n";
  ASSERT_EQ(full.size() + std::string("size = 800x600\n").size(), kMaxSettingsBytes);
  fs::remove(file);
  WriteWhole(file, full);
  std::string error;
  EXPECT_TRUE(WriteSettings(file.string(), size, error)) << error;
  EXPECT_EQ(ReadWhole(file), full + "size = 800x600\n");
}

// The settings are written back through a link only where nobody but the
// user or root could have made it: not through one another user planted
// in a folder anyone may write in, whether at the file's name or at a
// folder's on the way. The player's file keeps its bytes, and one line
// says why.
TEST(SettingsTest, ALinkAnotherUserCouldHaveMadeIsNotWrittenThrough) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root, to take the user's id";
  TempDir dir;
  const fs::path mine = dir.root() / "mine", victim = mine / "settings", shared = dir.root() / "shared";
  fs::create_directory(mine);
  fs::permissions(mine, fs::perms::owner_all);
  WriteWhole(victim, "scale = 2\n");
  ASSERT_TRUE(binary_run::StrangersDirectory(shared, 0777));
  ASSERT_TRUE(binary_run::PlantLink(shared, victim.string(), "settings"));
  ASSERT_TRUE(binary_run::PlantLink(shared, mine.string(), "quandelmorix"));
  const std::string made = "a link that another user could have made (the link belongs to user 43210)";
  const struct {
    const char* what;
    fs::path file;
    std::string why;
  } cases[] = {
      {"at the file's name", shared / "settings", "it is " + made},
      {"at its folder's", shared / "quandelmorix" / "settings",
       "it leads through " + (shared / "quandelmorix").string() + ", " + made},
  };
  struct stat before {};
  ASSERT_EQ(stat(victim.c_str(), &before), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error;
    EXPECT_FALSE(WriteSettings(c.file.string(), {{"size", "800x600"}}, error));
    EXPECT_EQ(error, c.file.string() + ": " + c.why);
  }
  EXPECT_EQ(ReadWhole(victim), "scale = 2\n");
  struct stat after {};
  ASSERT_EQ(stat(victim.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
  EXPECT_EQ(binary_run::FilesIn(mine), std::set<std::string>{"settings"});
}

// A write-back ended on its way (here by the signal of the file size
// limit, as abruptly as a kill -9) leaves its temporary beside the file.
// The next write removes such leftovers and nothing else: not a file of
// the player's named alike, a folder, link or pipe of the same name, another
// user's file, or the temporary of a writer still at work.
TEST(SettingsTest, TheTemporaryOfAKilledWriteIsRemovedAtTheNextWriteAndNothingElse) {
  TempDir dir;
  const fs::path folder = dir.root() / "quandelmorix", file = folder / "settings";
  fs::create_directories(folder);
  WriteWhole(file, "# mine\nscale = 2\n");
  std::set<std::string> kept = {"settings"};
  // A write that dies while it writes its temporary; the name it leaves.
  auto killedWrite = [&](const fs::path& beside) {
    const std::set<std::string> before = binary_run::FilesIn(beside);
    const pid_t child = fork();
    if (child == 0) {
      const rlimit noCore{0, 0}, eightBytes{8, 8};
      setrlimit(RLIMIT_CORE, &noCore);
      setrlimit(RLIMIT_FSIZE, &eightBytes);
      signal(SIGXFSZ, SIG_DFL);
      std::string error;
      WriteSettings(file.string(), {{"size", "800x600"}}, error);
      _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the write was not ended on its way";
    std::string left;
    for (const std::string& name : binary_run::FilesIn(beside)) {
      if (before.count(name) == 0) left = name;
    }
    return left;
  };

  // Each leaves one; what was left before it is then gone or is not ours.
  const std::string folderNamed = killedWrite(folder);
  ASSERT_EQ(folderNamed.size(), std::string(".settings-XXXXXX").size()) << folderNamed;
  fs::remove(folder / folderNamed);
  fs::create_directory(folder / folderNamed);
  const std::string linkNamed = killedWrite(folder);
  fs::remove(folder / linkNamed);
  fs::create_symlink("settings", folder / linkNamed);
  const std::string pipeNamed = killedWrite(folder);
  fs::remove(folder / pipeNamed);
  ASSERT_EQ(mkfifo((folder / pipeNamed).c_str(), 0600), 0);
  const std::string held = killedWrite(folder);
  const int writer = open((folder / held).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(writer, LOCK_EX), 0);
  kept.insert({folderNamed, linkNamed, pipeNamed, held});
  if (geteuid() == 0) {
    const std::string others = killedWrite(folder);
    ASSERT_EQ(chown((folder / others).c_str(), 65534, 65534), 0);
    kept.insert(others);
  }
  std::string alike = held;
  alike.back() = alike.back() == 'a' ? 'b' : 'a';
  for (const std::string& name : {alike, std::string(".settings-backup"), std::string(".settings-") + held.substr(10, 5),
                                  std::string(".settingsX") + held.substr(10), held.substr(1)}) {
    WriteWhole(folder / name, "scale = 3\n");
    kept.insert(name);
  }
  const std::string first = killedWrite(folder), second = killedWrite(folder);
  EXPECT_NE(first, second);
  std::set<std::string> expected = kept;
  expected.insert(second);
  EXPECT_EQ(binary_run::FilesIn(folder), expected) << "the first leftover was not removed by the second write";

  std::string error;
  ASSERT_TRUE(WriteSettings(file.string(), {{"size", "700x500"}}, error)) << error;
  EXPECT_EQ(ReadWhole(file), "# mine\nsize = 700x500\n");
  EXPECT_EQ(binary_run::FilesIn(folder), kept);
  // Once its writer is done with it, it is a leftover like the others.
  close(writer);
  ASSERT_TRUE(WriteSettings(file.string(), {{"size", "640x480"}}, error)) << error;
  kept.erase(held);
  EXPECT_EQ(binary_run::FilesIn(folder), kept);

  // A link's temporaries are made beside its target, and removed there.
  const fs::path dotfiles = dir.root() / "dotfiles";
  fs::create_directory(dotfiles);
  fs::rename(file, dotfiles / "quandelmorix");
  fs::create_symlink(dotfiles / "quandelmorix", file);
  const std::string beside = killedWrite(dotfiles);
  EXPECT_EQ(beside.substr(0, 14), ".quandelmorix-");
  ASSERT_TRUE(WriteSettings(file.string(), {{"size", "800x600"}}, error)) << error;
  EXPECT_EQ(binary_run::FilesIn(dotfiles), std::set<std::string>{"quandelmorix"});
  EXPECT_TRUE(fs::is_symlink(file));
}

TEST(SettingsTest, TheCommandLineNamesWhatItGaveAndRefusesBothWindowModes) {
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
