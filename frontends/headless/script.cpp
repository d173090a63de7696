/*
 * Turns a script's text into a list of commands, each stamped with the virtual time at which it
 * falls due, and refuses faulty text with the file and line. LoadScript reads the file, hands the
 * text to ParseScript and then asks whether the shot and text files can be written. ParseScript
 * walks the lines with a running time that wait moves on, while ParseSeconds and ParseClockTime
 * turn arguments into ticks and hundredths. Since the running time never goes back, the commands
 * end up in order of time, which ScriptHost counts on.
 */
#include "frontends/headless/script.h"

#include <algorithm>

#include "frontends/common/files/output_file.h"

namespace {

constexpr int kMaxDecimals = 11;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// True for an empty text too. ParseSeconds needs that for "2." and ".5", ParseClockTime for a time
// without decimals.
bool AllDigits(std::string_view text) {
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Asked about an argument already trimmed, so a blank found here lies between two words.
bool HasBlank(std::string_view text) {
  for (char c : text) {
    if (IsBlank(c)) return true;
  }
  return false;
}









}  // namespace



// Works in whole numbers throughout, so that no floating-point error gets into the ticks. On
// failure `reason` carries no line number (ParseScript adds it), and `ticks` may already have been
// written.
bool ParseSeconds(std::string_view text, Ticks& ticks, std::string& reason) {
  if (text.empty()) {
    reason = "a number of seconds is missing";
    return false;
  }
  if (text[0] == '-') {
    reason = Quoted(text) + " is negative; time only goes forward";
    return false;
  }
  // Without a dot, `whole` is the entire text. A second dot lands in the fraction and fails there
  // as a non-digit; "2." and ".25" pass, a lone "." does not.
  std::size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if ((whole.empty() && fraction.empty()) || !AllDigits(whole) || !AllDigits(fraction)) {
    reason = Quoted(text) + " is not a number of seconds (write it like 2, 0.5 or 1.25)";
    return false;
  }
  if (fraction.size() > kMaxDecimals) {
    reason = Quoted(text) + " has more than " + std::to_string(kMaxDecimals) + " decimals";
    return false;
  }
  while (whole.size() > 1 && whole.front() == '0') whole.remove_prefix(1);
  std::int64_t seconds = 0;
  // The limit is tested after each digit, so a number of any length is refused long before
  // `seconds` could overflow.
  for (char c : whole) {
    seconds = seconds * 10 + (c - '0');
    if (seconds > kMaxRunSeconds) {
      reason = Quoted(text) + " is too long (at most " + std::to_string(kMaxRunSeconds) + " seconds)";
      return false;
    }
  }
  // A second is 1,193,182 x 10^5 ticks: a fraction of up to 5 decimals is a
  // whole number of ticks, finer ones are rounded (halves to even).
  std::int64_t digits = 0;
  for (char c : fraction) digits = digits * 10 + (c - '0');
  constexpr std::int64_t kTicksPerTenMicro = kTicksPerSecond / 100'000;
  // For "0.5" this is 5 x 1,193,182 = 5,965,910, which the four missing decimals below raise to
  // 59,659,100,000 ticks, half a second.
  std::int64_t fractionTicks = digits * kTicksPerTenMicro;
  int decimals = static_cast<int>(fraction.size());
  if (decimals <= 5) {
    for (int i = decimals; i < 5; ++i) fractionTicks *= 10;
  } else {
    // For "0.000001", 1,193,182 over a divisor of 10 gives 119,318 and a remainder of 2, so it
    // stays at 119,318. At an exact half only an odd quotient goes up.
    std::int64_t divisor = 1;
    for (int i = 5; i < decimals; ++i) divisor *= 10;
    std::int64_t quotient = fractionTicks / divisor;
    std::int64_t remainder = fractionTicks % divisor;
    if (remainder * 2 > divisor || (remainder * 2 == divisor && quotient % 2 == 1)) ++quotient;
    fractionTicks = quotient;
  }
  ticks = seconds * kTicksPerSecond + fractionTicks;
  // The digit loop looks at whole seconds only; this test takes in the fraction as well.
  if (ticks > kMaxRunTicks) {
    reason = Quoted(text) + " is too long (at most " + std::to_string(kMaxRunSeconds) + " seconds)";
    return false;
  }
  return true;
}



// The shape is checked by position before anything is converted, so std::stoi gets one or two
// digits and cannot throw. `hundredths` is left alone on failure.
bool ParseClockTime(std::string_view text, std::int64_t& hundredths) {
  // H or HH, then :MM:SS, then optionally . and one or two decimals.
  std::size_t first = text.find(':');
  if (first == std::string_view::npos || first == 0 || first > 2) return false;
  std::string_view hours = text.substr(0, first);
  std::string_view rest = text.substr(first + 1);
  if (rest.size() < 5 || rest[2] != ':') return false;
  std::string_view minutes = rest.substr(0, 2);
  std::string_view seconds = rest.substr(3, 2);
  std::string_view fraction;
  if (rest.size() > 5) {
    if (rest[5] != '.' || rest.size() < 7 || rest.size() > 8) return false;
    fraction = rest.substr(6);
  }
  if (!AllDigits(hours) || !AllDigits(minutes) || !AllDigits(seconds) || !AllDigits(fraction)) return false;
  int h = std::stoi(std::string(hours));
  int m = std::stoi(std::string(minutes));
  int s = std::stoi(std::string(seconds));
  int c = fraction.empty() ? 0 : std::stoi(std::string(fraction));
  // A single decimal counts tenths: for "8:05:09.5" c becomes 50, and the result is 29,109 x 100 +
  // 50 = 2,910,950.
  if (fraction.size() == 1) c *= 10;
  if (h > 23 || m > 59 || s > 59) return false;
  hundredths = ((static_cast<std::int64_t>(h) * 60 + m) * 60 + s) * 100 + c;
  return true;
}

// Stops at the first fault. `script` is emptied at the start and may be partly filled after a
// failure.
bool ParseScript(std::string_view text, const std::string& fileName, Script& script, std::string& error) {
  script = Script{};
  script.fileName = fileName;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // an editor's byte-order mark

  // As many commands as there are lines at most: no copies while growing.
  script.commands.reserve(std::min<std::size_t>(std::count(text.begin(), text.end(), '\n') + 1, kMaxScriptCommands));
  Ticks time = 0;
  bool anyCommand = false;
  int lineNumber = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // written on DOS or Windows

    auto fail = [&](const std::string& what) {
      error = fileName + ":" + std::to_string(lineNumber) + ": " + what;
      return false;
    };

    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    // Only a # that starts the line makes a comment: "type a # b" keeps the # in its text.
    if (line.empty() || line.front() == '#') continue;

    std::size_t wordEnd = 0;
    while (wordEnd < line.size() && !IsBlank(line[wordEnd])) ++wordEnd;
    std::string_view word = line.substr(0, wordEnd);
    // `type` takes everything after the first blank as it stands; the others
    // take their argument without surrounding blanks.
    std::string_view typed = wordEnd < line.size() ? line.substr(wordEnd + 1) : std::string_view();
    std::string_view argument = Trim(line.substr(wordEnd));
    // Blank lines and comments have been skipped by now, so they may stand above clock.
    bool first = !anyCommand;
    anyCommand = true;

    ScriptCommand command;
    command.line = lineNumber;
    if (word == "clock") {
      if (!first) return fail("clock must be the first command");
      if (argument.empty()) return fail("clock needs a time of day HH:MM:SS.CC");
      if (!ParseClockTime(argument, script.startHundredths)) {
        return fail("clock: " + Quoted(argument) + " is not a time of day HH:MM:SS.CC (00:00:00.00 to 23:59:59.99)");
      }
      // Passes over the push below: clock sets the start time and is not kept as a command.
      continue;
    }
    if (word == "wait") {
      if (argument.empty()) return fail("wait needs a number of seconds");
      Ticks length = 0;
      std::string reason;
      if (!ParseSeconds(argument, length, reason)) return fail("wait: " + reason);
      // `time` stays at or below kMaxRunTicks throughout, so the subtraction cannot go negative.
      if (length > kMaxRunTicks - time) {
        return fail("the script runs longer than " + std::to_string(kMaxRunSeconds) + " seconds");
      }
      // Moved on before command.time is set below, so a wait falls due at its end. After "wait 2"
      // and "wait 3" the times are 2 and 5 seconds, and a key that follows is due at 5 as well.
      time += length;
      command.kind = ScriptCommand::Kind::Wait;
    } else if (word == "key") {
      if (argument.empty()) return fail("key needs a key name");
      std::string key;
      if (HasBlank(argument)) return fail("key takes one key name, not " + Quoted(argument) + " (use type for text)");
      if (!ParseKeyName(argument, key)) {
        return fail("unknown key name " + Quoted(argument) +
                    " (one printable character, or enter, esc, backspace, tab, space, left, right, up, down,"
                    " home, end, pgup, pgdn, ins, del, f1 to f12, code:N or scan:N)");
      }
      command.kind = ScriptCommand::Kind::Key;
      command.keys.push_back(key);
    } else if (word == "type") {
      if (typed.empty()) return fail("type needs a text after the blank");
      command.kind = ScriptCommand::Kind::Type;
      // The loop has no step of its own: the tab branch moves `pos` itself, and CharacterKeystroke
      // must do so for the rest. `at` keeps the start of the character for the message.
      for (std::size_t pos = 0; pos < typed.size();) {
        std::string key;
        const std::size_t at = pos;
        if (typed[pos] == '\t') {
          key.assign(1, '\t');
          ++pos;
        } else if (!CharacterKeystroke(typed, pos, key)) {
          return fail("type: no key types the character " + Quoted(CharacterAt(typed, at)));
        }
        command.keys.push_back(key);
      }
    } else if (word == "shot" || word == "text") {
      if (argument.empty()) return fail(std::string(word) + " needs a file name");
      // The name is shown as it stands by any message about the file.
      if (!IsSafeToShow(argument)) {
        return fail(std::string(word) + ": the file name " + Quoted(argument) +
                    " has control characters or is not UTF-8");
      }
      if (argument.size() > kMaxScriptFileName) {
        return fail(std::string(word) + ": the file name " + Quoted(argument) + " is longer than " +
                    std::to_string(kMaxScriptFileName) + " bytes");
      }
      command.kind = word == "shot" ? ScriptCommand::Kind::Shot : ScriptCommand::Kind::Text;
      command.file = std::string(argument);
    } else {
      return fail("unknown command " + Quoted(word) + " (commands: clock, wait, key, type, shot, text)");
    }
    // Tested before the push, so the 1,000,000th command is accepted and the next one refused.
    if (script.commands.size() == kMaxScriptCommands) {
      return fail("more than " + std::to_string(kMaxScriptCommands) + " commands, the most a script may hold");
    }
    command.time = time;
    script.commands.push_back(std::move(command));
  }
  // A script with nothing but a clock line ends here too.
  if (script.commands.empty()) {
    // With nothing to do the run would end before the program starts.
    error = fileName + ": the script has no commands (add at least one, for example \"wait 1\")";
    return false;
  }
  return true;
}


// The output files are checked once the whole script has parsed, so a faulty line anywhere is
// reported ahead of a file that cannot be written.
bool LoadScript(const std::string& path, Script& script, std::string& error) {
  std::string text;
  if (!ReadInputFile(path, "script", text, error)) return false;
  if (!ParseScript(text, path, script, error)) return false;
  for (const ScriptCommand& command : script.commands) {
    if (command.kind != ScriptCommand::Kind::Shot && command.kind != ScriptCommand::Kind::Text) continue;
    std::string reason;
    if (!CheckOutputFile(command.file, reason)) {
      error = path + ":" + std::to_string(command.line) + ": cannot write " + command.file + ": " + reason;
      return false;
    }
  }
  return true;
}
