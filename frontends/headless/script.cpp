#include "frontends/headless/script.h"

#include "frontends/common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/screen_image.h"

namespace {

constexpr int kMaxDecimals = 11;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

bool HasBlank(std::string_view text) {
  for (char c : text) {
    if (IsBlank(c)) return true;
  }
  return false;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string Scan(int code) { return std::string(1, '\0') + static_cast<char>(code); }

const std::map<std::string, std::string>& NamedKeys() {
  static const std::map<std::string, std::string> keys = [] {
    std::map<std::string, std::string> k = {
        {"enter", "\r"},      {"esc", "\x1b"},     {"backspace", "\b"}, {"tab", "\t"},
        {"space", " "},       {"left", Scan(75)},  {"right", Scan(77)}, {"up", Scan(72)},
        {"down", Scan(80)},   {"home", Scan(71)},  {"end", Scan(79)},   {"pgup", Scan(73)},
        {"pgdn", Scan(81)},   {"ins", Scan(82)},   {"del", Scan(83)},   {"f11", Scan(133)},
        {"f12", Scan(134)},
    };
    for (int i = 1; i <= 10; ++i) k[std::string(1, 'f').append(std::to_string(i))] = Scan(58 + i);
    return k;
  }();
  return keys;
}

// The upper half of code page 437 by its UTF-8 spelling, so that a script
// can type the characters a PC types with Alt and the keypad.
const std::map<std::string, std::uint8_t>& UpperCp437() {
  static const std::map<std::string, std::uint8_t> codes = [] {
    std::map<std::string, std::uint8_t> m;
    for (int c = 128; c < 256; ++c) {
      std::string utf8 = Cp437ToUtf8(static_cast<std::uint8_t>(c));
      if (!utf8.empty() && static_cast<unsigned char>(utf8[0]) >= 0x80) m.emplace(utf8, static_cast<std::uint8_t>(c));
    }
    return m;
  }();
  return codes;
}

// The keystroke of the character that starts at `pos` of `text`; advances
// `pos` past it. False if no key gives that character.
bool KeyOfCharacter(std::string_view text, std::size_t& pos, std::string& key) {
  auto c = static_cast<unsigned char>(text[pos]);
  if ((c >= 0x20 && c <= 0x7e) || c == '\t') {
    key.assign(1, static_cast<char>(c));
    ++pos;
    return true;
  }
  if (c < 0x80) return false;
  for (std::size_t length = 2; length <= 4 && pos + length <= text.size(); ++length) {
    auto found = UpperCp437().find(std::string(text.substr(pos, length)));
    if (found != UpperCp437().end()) {
      key.assign(1, static_cast<char>(found->second));
      pos += length;
      return true;
    }
  }
  return false;
}

// The length of the valid UTF-8 character that starts at `pos` of `text`,
// with its code point in `code`; 0 if the bytes there are not one (a stray
// or missing continuation, an overlong form, a surrogate, beyond U+10FFFF).
std::size_t Utf8Length(std::string_view text, std::size_t pos, char32_t& code) {
  auto c = static_cast<unsigned char>(text[pos]);
  std::size_t length = 0;
  if (c < 0x80) {
    code = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (text.size() - pos < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    auto next = static_cast<unsigned char>(text[pos + i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF))) return 0;
  if (code >= 0xD800 && code <= 0xDFFF) return 0;
  return length;
}

// Characters a terminal acts on or that break a message's one line, rather
// than showing them: the controls, the line and paragraph separators, and
// the bidirectional embeddings, overrides and isolates, which reorder what
// follows them.
bool ActsOnATerminal(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029 ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

// The character that starts at `pos` of `text`, for a message: one UTF-8
// character, or the one byte there when it starts none.
std::string_view CharacterAt(std::string_view text, std::size_t pos) {
  char32_t code = 0;
  std::size_t length = Utf8Length(text, pos, code);
  return text.substr(pos, length == 0 ? 1 : length);
}

}  // namespace

std::string Quoted(std::string_view text) {
  // Enough to recognise any word of a script or a recording; a line of
  // megabytes would not make one clear line.
  constexpr std::size_t kShownBytes = 80;
  std::string quoted(1, '"');
  std::size_t pos = 0;
  while (pos < text.size() && pos < kShownBytes) {
    char32_t code = 0;
    std::size_t length = Utf8Length(text, pos, code);
    if (length == 0 || ActsOnATerminal(code)) {
      // Every byte of such a character, or the one byte that starts none.
      for (std::size_t end = pos + (length == 0 ? 1 : length); pos < end; ++pos) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(text[pos]));
        quoted += escape;
      }
      continue;
    }
    if (code == '"' || code == '\\') quoted += '\\';
    quoted.append(text.substr(pos, length));
    pos += length;
  }
  quoted += '"';
  if (pos < text.size()) quoted += "...";
  return quoted;
}

bool IsSafeToShow(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t code = 0;
    std::size_t length = Utf8Length(text, pos, code);
    if (length == 0 || ActsOnATerminal(code)) return false;
    pos += length;
  }
  return true;
}

bool ParseSeconds(std::string_view text, Ticks& ticks, std::string& reason) {
  if (text.empty()) {
    reason = "a number of seconds is missing";
    return false;
  }
  if (text[0] == '-') {
    reason = Quoted(text) + " is negative; time only goes forward";
    return false;
  }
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
  std::int64_t fractionTicks = digits * kTicksPerTenMicro;
  int decimals = static_cast<int>(fraction.size());
  if (decimals <= 5) {
    for (int i = decimals; i < 5; ++i) fractionTicks *= 10;
  } else {
    std::int64_t divisor = 1;
    for (int i = 5; i < decimals; ++i) divisor *= 10;
    std::int64_t quotient = fractionTicks / divisor;
    std::int64_t remainder = fractionTicks % divisor;
    if (remainder * 2 > divisor || (remainder * 2 == divisor && quotient % 2 == 1)) ++quotient;
    fractionTicks = quotient;
  }
  ticks = seconds * kTicksPerSecond + fractionTicks;
  if (ticks > kMaxRunTicks) {
    reason = Quoted(text) + " is too long (at most " + std::to_string(kMaxRunSeconds) + " seconds)";
    return false;
  }
  return true;
}

bool ParseKeyName(std::string_view name, std::string& key) {
  if (name.empty()) return false;
  if (name.size() > 1) {
    std::string lower = Lower(name);
    auto found = NamedKeys().find(lower);
    if (found != NamedKeys().end()) {
      key = found->second;
      return true;
    }
    // Any keystroke by its code, for those without a name or a character.
    for (const char* prefix : {"code:", "scan:"}) {
      std::string_view digits = std::string_view(lower).substr(0, 5) == prefix ? name.substr(5) : "";
      if (digits.empty() || digits.size() > 3 || !AllDigits(digits)) continue;
      int code = std::stoi(std::string(digits));
      if (code > 255) return false;
      key = prefix[0] == 'c' ? std::string(1, static_cast<char>(code)) : Scan(code);
      return true;
    }
  }
  // One printable character (a blank is "space").
  if (name[0] == ' ' || name[0] == '\t') return false;
  std::size_t pos = 0;
  return KeyOfCharacter(name, pos, key) && pos == name.size();
}

std::string KeyName(const std::string& key) {
  static const std::map<std::string, std::string> names = [] {
    std::map<std::string, std::string> n;
    for (const auto& [name, named] : NamedKeys()) n.emplace(named, name);
    return n;
  }();
  if (key.empty() || key.size() > 2 || (key.size() == 2 && key[0] != '\0')) return "";
  auto found = names.find(key);
  if (found != names.end()) return found->second;
  auto code = static_cast<unsigned char>(key.back());
  if (key.size() == 2) return "scan:" + std::to_string(code);
  if (code > 0x20 && code < 0x7f) return key;
  if (code >= 0x80) {
    // The upper half as the character it shows, but for the no-break space,
    // which nobody could tell from a blank.
    std::string utf8 = Cp437ToUtf8(code);
    auto upper = UpperCp437().find(utf8);
    if (upper != UpperCp437().end() && upper->second == code && utf8 != "\xC2\xA0") return utf8;
  }
  return "code:" + std::to_string(code);
}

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
  if (fraction.size() == 1) c *= 10;
  if (h > 23 || m > 59 || s > 59) return false;
  hundredths = ((static_cast<std::int64_t>(h) * 60 + m) * 60 + s) * 100 + c;
  return true;
}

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
    if (line.empty() || line.front() == '#') continue;

    std::size_t wordEnd = 0;
    while (wordEnd < line.size() && !IsBlank(line[wordEnd])) ++wordEnd;
    std::string_view word = line.substr(0, wordEnd);
    // `type` takes everything after the first blank as it stands; the others
    // take their argument without surrounding blanks.
    std::string_view typed = wordEnd < line.size() ? line.substr(wordEnd + 1) : std::string_view();
    std::string_view argument = Trim(line.substr(wordEnd));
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
      continue;
    }
    if (word == "wait") {
      if (argument.empty()) return fail("wait needs a number of seconds");
      Ticks length = 0;
      std::string reason;
      if (!ParseSeconds(argument, length, reason)) return fail("wait: " + reason);
      if (length > kMaxRunTicks - time) {
        return fail("the script runs longer than " + std::to_string(kMaxRunSeconds) + " seconds");
      }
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
      for (std::size_t pos = 0; pos < typed.size();) {
        std::string key;
        if (!KeyOfCharacter(typed, pos, key)) {
          return fail("type: no key types the character " + Quoted(CharacterAt(typed, pos)));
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
      command.kind = word == "shot" ? ScriptCommand::Kind::Shot : ScriptCommand::Kind::Text;
      command.file = std::string(argument);
    } else {
      return fail("unknown command " + Quoted(word) + " (commands: clock, wait, key, type, shot, text)");
    }
    if (script.commands.size() == kMaxScriptCommands) {
      return fail("more than " + std::to_string(kMaxScriptCommands) + " commands, the most a script may hold");
    }
    command.time = time;
    script.commands.push_back(std::move(command));
  }
  if (script.commands.empty()) {
    // With nothing to do the run would end before the program starts.
    error = fileName + ": the script has no commands (add at least one, for example \"wait 1\")";
    return false;
  }
  return true;
}

bool ReadInputFile(const std::string& path, const std::string& what, std::string& text, std::string& error) {
  auto fail = [&](const std::string& reason) {
    error = path + ": " + reason;
    return false;
  };
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return fail("is a directory, not a " + what);
  int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return fail("cannot read the " + what + ": " + std::strerror(errno));
  // Read until the end or one byte past the bound, whatever the file says
  // its size is: a device or a pipe may never end.
  text.clear();
  char buffer[64 * 1024];
  // Room at once, so that the text is not copied as it grows: as much as a
  // file says it holds (a hint only), or the bound for a device or a pipe,
  // of which only what is read is ever touched.
  struct stat status {};
  if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode)) {
    if (status.st_size > 0 && static_cast<std::uint64_t>(status.st_size) <= kMaxInputBytes) {
      text.reserve(static_cast<std::size_t>(status.st_size));
    }
  } else {
    text.reserve(kMaxInputBytes + sizeof buffer);
  }
  for (;;) {
    ssize_t got = ::read(file, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int saved = errno;
      ::close(file);
      text.clear();
      return fail("cannot read the " + what + ": " + std::strerror(saved));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kMaxInputBytes) {
      ::close(file);
      text.clear();
      text.shrink_to_fit();
      return fail("larger than " + std::string(kMaxInputText) + ", the most a " + what + " may be");
    }
  }
  ::close(file);
  return true;
}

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
