/*
 * Turns the program's arguments into one CommandLine: an action with the options it needs, or a
 * refusal with its reason. ParseCommandLine matches the arguments against two tables, one of plain
 * flags and one of options with a value, which OptionValue reads in either spelling. Once the
 * whole line has been read, the action is chosen in the order help, version, verify, headless,
 * window, with the combinations checked on the way. UsageText holds the help, its steering keys
 * taken from ReplayDeck.
 */
#include "frontends/launcher/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "frontends/common/recording/replay_deck.h"

namespace {

// Takes the value of an option given as "--name VALUE" or "--name=VALUE".
// `matched` tells whether the argument was this option at all.
bool OptionValue(const std::vector<std::string>& arguments, std::size_t& i, const std::string& name,
                 std::string& value, std::string& error, bool& matched) {
  // False means a fault, with its reason in `error`. An argument that is some other option gives
  // true with `matched` false, so the caller has to look at both.
  const std::string& argument = arguments[i];
  matched = false;
  if (argument == name) {
    matched = true;
    if (i + 1 >= arguments.size()) {
      error = name + " needs a value";
      return false;
    }
    // Moves the caller's index onto the value, so that its loop does not go on to read the value
    // as an argument of its own.
    value = arguments[++i];
  } else if (argument.compare(0, name.size() + 1, name + "=") == 0) {
    matched = true;
    // The prefix compared includes the "=", so a longer name that merely starts the same does not
    // match. The value is everything after the first "=": "--dir=a=b" gives "a=b".
    value = argument.substr(name.size() + 1);
  } else {
    return true;
  }
  // An empty value, as in "--dir=", has to be refused, because ParseCommandLine takes an empty
  // string to mean that the option was not given.
  if (value.empty()) {
    error = name + " needs a value";
    return false;
  }
  // "--dir --headless" is an option forgotten, not a directory to make.
  if (value.compare(0, 2, "--") == 0) {
    error = name + " needs a value, not the option " + value + " (a file of that name can be written ./" + value + ")";
    return false;
  }
  return true;
}

}  // namespace

namespace {

// The replay's keys, one a line, as the deck names them.
std::string SteeringKeysHelp() {
  std::string help =
      "Steering a replay (--replay in the window): its keys steer it and never reach the game,\n"
      "until Enter takes over (from that frame the keys play, and --record goes on from the\n"
      "recording so far) or the replay runs out. -/+ go from 1/4x to 8x and as fast as the\n"
      "machine goes, Left/Right and Down/Up back and on 5 and 30 s, Home/End to the start and\n"
      "the end, ,/. one frame back and on while paused:\n";
  // The text is cut at each ", ", so no entry may contain that pair itself. "a, b" is cut at 1 and
  // at its end, 4, and gives two lines; `from` then becomes 6, past the end, and the loop stops.
  const std::string keys = ReplayDeck::KeysText();
  for (std::size_t from = 0, at = 0; from < keys.size(); from = at + 2) {
    at = keys.find(", ", from);
    if (at == std::string::npos) at = keys.size();
    help += "  " + keys.substr(from, at - from) + "\n";
  }
  return help;
}

}  // namespace

// Apart from the steering keys this text is written by hand. The options repeat the tables in
// ParseCommandLine and the script commands those of ParseScript, so a change there needs one here.
std::string UsageText() {
  return "usage: quandelmorix [WINDOW OPTIONS] [--dir DIR] [--record FILE] [--replay FILE]\n"
         "                    [--end-shot FILE] [--end-text FILE] [--end-files DIR]\n"
         "       quandelmorix --headless (--script FILE | --replay FILE) [--record FILE]\n"
         "                    [--end-shot FILE] [--end-text FILE] [--end-files DIR] [--dir DIR]\n"
         "       quandelmorix --verify FILE [--json] [--dir DIR]\n"
         "       quandelmorix --help | --version\n"
         "\n"
         "With no options the game opens in a window.\n"
         "  --dir DIR          the game's files (the best score, the title picture) live in DIR,\n"
         "                     which is created if missing (window default:\n"
         "                     $XDG_DATA_HOME/quandelmorix, that is ~/.local/share/quandelmorix;\n"
         "                     headless default: the current directory)\n"
         "  --record FILE      write everything the program took from outside (clock readings\n"
         "                     and keystrokes) to FILE, to be replayed later\n"
         "  --replay FILE      feed a recording back: the same game, to the pixel, on the files\n"
         "                     it started with, in a directory of its own (the game directory's\n"
         "                     best score is neither read nor written); in the window, live\n"
         "                     keys take over where the recording ends\n"
         "                     (a recording or a script may be at most 64 MB)\n"
         "  --end-shot FILE    the screen as an indexed PNG when the program ends\n"
         "  --end-text FILE    the screen's 25 text rows as UTF-8 when the program ends\n"
         "  --end-files DIR    copy the files the run ended with (the best score TazelDat.tzl,\n"
         "                     the title picture Tazels.efx) into DIR, created if missing\n"
         "\n"
         "Window options:\n"
         "  --fullscreen       start in desktop fullscreen (Alt+Enter toggles it)\n"
         "  --windowed         start in a window, whatever the settings say\n"
         "  --scale N          a window of N*320 by N*240 pixels (default 960x720)\n"
         "  --square-pixels    no 4:3 aspect correction: each pixel shown square\n"
         "  --repeat MS,RATE   a held key repeats after MS milliseconds (100 to 2000), then RATE\n"
         "                     times a second (1 to 50; default 500,10.9, the PC keyboard's own)\n"
         "  --raw-speaker      the bare square wave, without the small speaker's sound\n"
         "  --mute             no sound (the timing is unchanged)\n"
         "  --volume N         0 to 100 (default 50)\n"
         "  --no-settings      neither read nor write the settings file\n"
         "\n"
         "Settings: $XDG_CONFIG_HOME/quandelmorix/settings (~/.config/quandelmorix/settings)\n"
         "holds lines of NAME = VALUE (# starts a comment): the window options above by their\n"
         "names without dashes (scale = 4, fullscreen = yes, square-pixels = no, volume = 30,\n"
         "mute, raw-speaker, repeat = 500,10.9), size = WIDTHxHEIGHT, keys = Left:a Right:d\n"
         "(what keys type instead, by their places on a US keyboard) and\n"
         "screenshot-keys = PrintScreen F12. The command line wins for its run; the window's\n"
         "size and fullscreen, when changed in play, are kept there when it closes.\n"
         "\n"
         "Keys:\n"
         "  a, d               move the ball left and right\n"
         "  1 to 5             choose in the menu and the difficulty\n"
         "  letters, Backspace, Enter\n"
         "                     type the best player's name, mend it, end it\n"
         "  Alt+Enter          fullscreen on and off\n"
         "  Print Screen, F12  save the screen into screenshots/ in the game directory\n"
         "  closing the window, Ctrl+C\n"
         "                     end the program at once\n"
         "\n" +
         SteeringKeysHelp() +
         "\n"
         "Headless runner:\n"
         "  --headless         run without a window, on virtual time\n"
         "  --script FILE      the script: one command a line, blank lines and lines\n"
         "                     starting with # ignored:\n"
         "                       clock HH:MM:SS.CC  time of day at start (first command only)\n"
         "                       wait S             let S seconds of virtual time pass\n"
         "                       key NAME           one keystroke: a character, or enter, esc,\n"
         "                                          backspace, tab, space, left, right, up, down,\n"
         "                                          home, end, pgup, pgdn, ins, del, f1 to f12,\n"
         "                                          code:N (character N), scan:N (scan code N)\n"
         "                       type TEXT          one keystroke per character of TEXT\n"
         "                       shot FILE          the screen as an indexed PNG\n"
         "                       text FILE          the screen's 25 text rows as UTF-8\n"
         "                     the run ends when the last command has been carried out\n"
         "\n"
         "What a recording proves:\n"
         "  --verify FILE      replay the recording FILE on virtual time, in a scratch directory\n"
         "                     of its own, and print for its game the difficulty, the final score,\n"
         "                     the level and the play time (m:ss.hh on the game's clock), then the\n"
         "                     best-score record it left; a recording that does not fit is refused\n"
         "                     with its line (status 2)\n"
         "  --json             the same as one JSON object\n"
         "  --dir DIR          start from copies of DIR's best score and title picture (DIR itself\n"
         "                     is only read); default: no best score and the installed picture\n"
         "\n"
         "Exit status: 0, or 1 after a fatal error report or when the game directory cannot\n"
         "be used; 2 when refused.\n";
}

// Options may come in any order, since combinations are judged after the last argument has been
// read. A fault in a single argument is refused at once, at the first one found.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine result;
  RunOptions files;  // the options both front ends share
  WindowOptions window;
  bool headless = false, help = false, version = false, windowed = false, json = false;
  std::string verify;
  std::vector<std::string> windowOnly;  // given, for the refusal with --headless
  // Builds a fresh CommandLine, so a refusal carries nothing of the options read so far.
  auto refuse = [&](const std::string& why) {
    CommandLine refused;
    refused.action = CommandLine::Action::Refused;
    refused.error = why + " (see quandelmorix --help)";
    return refused;
  };
  // A flag's `value` points at the variable it switches on. Those marked windowOnly are refused
  // with --headless and otherwise noted in window.given. --no-settings is not marked, so
  // --headless accepts it, though nothing of it reaches result.headless.
  struct Flag {
    const char* name;
    bool* value;
    bool windowOnly;
  };
  Flag flags[] = {{"--headless", &headless, false},
                  {"--help", &help, false},
                  {"-h", &help, false},
                  {"--version", &version, false},
                  {"--json", &json, false},
                  {"--fullscreen", &window.fullscreen, true},
                  {"--windowed", &windowed, true},
                  {"--no-settings", &window.noSettings, false},
                  {"--square-pixels", &window.squarePixels, true},
                  {"--raw-speaker", &window.rawSpeaker, true},
                  {"--mute", &window.mute, true}};
  // Kept as text until the window is known to be the action; SetWindowValue reads them then.
  std::string scale, repeat, volume;
  // The string behind `value` is both where the option is stored and the sign that it was given:
  // empty means not given.
  struct Valued {
    const char* name;
    std::string* value;
    bool windowOnly;
  };
  Valued valued[] = {{"--script", &files.script, false},   {"--replay", &files.replay, false},
                     {"--record", &files.record, false},   {"--end-shot", &files.endShot, false},
                     {"--end-text", &files.endText, false}, {"--dir", &files.directory, false},
                     {"--verify", &verify, false},
                     {"--end-files", &files.endFiles, false},
                     {"--scale", &scale, true},             {"--repeat", &repeat, true},
                     {"--volume", &volume, true}};
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    bool matched = false;
    for (const Flag& flag : flags) {
      // The whole argument must be equal, so a flag takes no value: "--mute=yes" fits neither
      // table and is refused as an unknown option.
      if (argument != flag.name) continue;
      *flag.value = true;
      if (flag.windowOnly) windowOnly.push_back(flag.name);
      matched = true;
      break;
    }
    if (matched) continue;
    for (const Valued& option : valued) {
      std::string value;
      std::string error;
      // OptionValue sets `matched` afresh for each option tried, and may move `i` on by one when
      // the value is the next argument.
      if (!OptionValue(arguments, i, option.name, value, error, matched)) return refuse(error);
      if (!matched) continue;
      // Options with a value are refused the second time, even with the same value. Flags may be
      // repeated, as that changes nothing.
      if (!option.value->empty()) return refuse(std::string(option.name) + " given twice");
      *option.value = value;
      if (option.windowOnly) windowOnly.push_back(option.name);
      break;
    }
    if (matched) continue;
    // Both cases are refused; the dash only decides the wording. An empty argument counts as
    // unexpected.
    if (!argument.empty() && argument[0] == '-') return refuse("unknown option " + argument);
    return refuse("unexpected argument " + argument);
  }
  // Help and version come ahead of the checks on combinations, so "--help --json" shows the help.
  // An unknown option has already been refused above, even beside --help.
  if (help) {
    result.action = CommandLine::Action::Help;
    return result;
  }
  if (version) {
    result.action = CommandLine::Action::Version;
    return result;
  }

  if (!verify.empty()) {
    // A check of a recording runs nothing else and writes nothing.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const std::string& argument = arguments[i];
      if (argument == "--verify" || argument == "--dir") {
        // Steps over the value, which the first pass has made sure is there. Without this the file
        // or directory name would be refused as having no place here.
        ++i;
        continue;
      }
      if (argument == "--json" || argument.rfind("--verify=", 0) == 0 || argument.rfind("--dir=", 0) == 0) continue;
      // Whatever is not let through above is refused, so a new option is kept out of --verify
      // until it is added there. The name is cut at "=": "--record=x" is reported as --record.
      return refuse(argument.substr(0, argument.find('=')) + " has no place with --verify");
    }
    result.action = CommandLine::Action::Verify;
    // Filled by position: the recording, whether to print JSON, the directory. An empty directory
    // means that --dir was not given.
    result.verify = VerifyOptions{verify, json, files.directory};
    return result;
  }
  // --verify has returned by now, so --json stands here without it.
  if (json) return refuse("--json is for --verify FILE");
  // Stands before the headless branch so that it holds for both ways of running.
  if (!files.replay.empty() && !files.record.empty() && files.replay == files.record) {
    return refuse("--record and --replay name the same file");
  }
  if (headless) {
    // Names the window option that came first on the line: "--headless --scale 3 --mute" complains
    // of --scale.
    if (!windowOnly.empty()) return refuse(windowOnly.front() + " is a window option; it has no place with --headless");
    if (!files.script.empty() && !files.replay.empty()) return refuse("--script and --replay cannot be used together");
    // Together with the test before it, this leaves exactly one of script and replay set.
    // RunHeadless depends on that: it takes an empty replay to mean that there is a script to
    // load.
    if (files.script.empty() && files.replay.empty()) return refuse("--headless needs --script FILE or --replay FILE");
    result.action = CommandLine::Action::Headless;
    result.headless = files;
    return result;
  }
  // From here on the action can only be the window, where --replay is allowed but a script is not.
  if (!files.script.empty()) return refuse("--script is for the headless runner; add --headless");

  if (windowed && window.fullscreen) return refuse("--fullscreen and --windowed cannot be used together");
  // The names are those of the settings, without dashes. The order is fixed, so of two bad values
  // the scale is reported before the volume, and the volume before the repeat, wherever they stood
  // on the line.
  for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"scale", scale},
                                    {"volume", volume}, {"repeat", repeat}}) {
    std::string why;
    if (value.empty()) continue;
    // The dashes are put back in front of the reason, which therefore has to begin with the
    // option's name.
    if (!SetWindowValue(name, value, window, why)) return refuse("--" + why);
  }
  // Every window option given here stands for this run, whatever the
  // settings file says.
  for (const std::string& given : windowOnly) {
    // Drops the two dashes: "--scale" is noted as "scale". The entries of windowOnly must
    // therefore be long names.
    std::string name = given.substr(2);
    // --windowed has no setting of its own. It is noted as fullscreen having been given, while
    // window.fullscreen is not switched on, the two flags together having been refused above.
    if (name == "windowed") name = "fullscreen";
    window.given.push_back(name);
  }
  // The shared options were gathered apart from the window's, so they have to be copied in before
  // `window` goes into the result.
  window.common = files;
  result.action = CommandLine::Action::Window;
  result.window = window;
  return result;
}
