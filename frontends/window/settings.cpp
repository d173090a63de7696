#include "frontends/window/settings.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "frontends/common/files/input_file.h"
#include "frontends/common/keys/key_positions.h"
#include "frontends/common/files/output_file.h"
#include "frontends/common/messages/text.h"

namespace {

namespace fs = std::filesystem;

// What a new settings file starts with, for a player who opens it.
constexpr const char* kNewFileHeader =
    "# Quandelmorix! window settings: NAME = VALUE lines, # starts a comment.\n"
    "# scale = 3, size = 960x720, fullscreen = no, square-pixels = no, volume = 50,\n"
    "# mute = no, raw-speaker = no, repeat = 500,10.9, keys = Left:a Right:d,\n"
    "# screenshot-keys = PrintScreen F12 (see quandelmorix(6)).\n";

// Where a line's parts are. The comment starts at a # that begins the line
// or follows a blank, so that a key map can still name the # key.
struct LineParts {
  bool blank = true;      // nothing but blanks and a comment
  bool assigns = false;   // NAME = VALUE
  std::size_t nameStart = 0, nameEnd = 0, valueStart = 0, valueEnd = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

LineParts Parse(std::string_view line) {
  LineParts parts;
  std::size_t end = line.size();
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '#' && (i == 0 || IsBlank(line[i - 1]))) {
      end = i;
      break;
    }
  }
  std::size_t start = 0;
  while (start < end && IsBlank(line[start])) ++start;
  while (end > start && IsBlank(line[end - 1])) --end;
  if (start == end) return parts;
  parts.blank = false;
  const std::size_t equals = line.substr(0, end).find('=', start);
  if (equals == std::string_view::npos) {
    parts.nameStart = start;
    parts.valueEnd = end;
    return parts;
  }
  parts.assigns = true;
  parts.nameStart = start;
  parts.nameEnd = equals;
  while (parts.nameEnd > start && IsBlank(line[parts.nameEnd - 1])) --parts.nameEnd;
  parts.valueStart = equals + 1;
  while (parts.valueStart < end && IsBlank(line[parts.valueStart])) ++parts.valueStart;
  parts.valueEnd = end;
  return parts;
}

// A setting's name in its one spelling: lower case, words joined by dashes
// ("Square pixels" is square-pixels).
std::string Normal(std::string_view name) {
  std::string normal;
  for (char c : name) {
    if (c == ' ' || c == '_' || c == '\t') c = '-';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    normal += c;
  }
  if (normal == "key-repeat") return "repeat";
  return normal;
}

struct Known {
  const char* name;
  const char* defaultText;
};
constexpr Known kSettings[] = {
    {"scale", "3"},         {"size", "960x720"}, {"fullscreen", "no"},  {"square-pixels", "no"},
    {"volume", "50"},       {"mute", "no"},      {"raw-speaker", "no"}, {"repeat", "500,10.9"},
    {"keys", "no key map"}, {"screenshot-keys", "PrintScreen F12"}, {"rewind-key", "none"},
};

const Known* FindSetting(const std::string& name) {
  for (const Known& known : kSettings) {
    if (name == known.name) return &known;
  }
  return nullptr;
}

bool Boolean(const std::string& text, bool& value) {
  const std::string word = Normal(text);
  for (const char* yes : {"yes", "true", "on", "1"}) {
    if (word == yes) {
      value = true;
      return true;
    }
  }
  for (const char* no : {"no", "false", "off", "0"}) {
    if (word == no) {
      value = false;
      return true;
    }
  }
  return false;
}

bool Dimension(std::string_view text, long low, long high, int& value) {
  if (text.empty() || text.size() > 5) return false;
  long number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (number < low || number > high) return false;
  value = static_cast<int>(number);
  return true;
}

// Whether the window can take a screenshot with the key at `position`: it
// takes Shift, Ctrl, Alt, the logo keys and the lock keys for modifiers,
// which only change what other keys do, and never for anything else.
bool TakesScreenshots(int position) {
  // Their places on a USB keyboard.
  constexpr int kCapsLock = 0x39, kScrollLock = 0x47, kNumLock = 0x53;
  return !IsModifierPosition(position) && position != kCapsLock && position != kScrollLock && position != kNumLock;
}

// Takes one setting's value into `options`; false with why in `why`.
bool Apply(const std::string& name, const std::string& value, WindowOptions& options, std::string& why) {
  struct Flag {
    const char* name;
    bool* value;
  };
  for (const Flag& flag : {Flag{"fullscreen", &options.fullscreen}, Flag{"square-pixels", &options.squarePixels},
                           Flag{"mute", &options.mute}, Flag{"raw-speaker", &options.rawSpeaker}}) {
    if (name != flag.name) continue;
    if (Boolean(value, *flag.value)) return true;
    why = name + " needs yes or no";
    return false;
  }
  if (name == "size") {
    const std::size_t x = value.find('x');
    int width = 0, height = 0;
    if (x == std::string::npos ||
        !Dimension(std::string_view(value).substr(0, x), kLeastWindowWidth, kMostWindowSide, width) ||
        !Dimension(std::string_view(value).substr(x + 1), kLeastWindowHeight, kMostWindowSide, height)) {
      why = "size needs WIDTHxHEIGHT in pixels, from " + std::to_string(kLeastWindowWidth) + "x" +
            std::to_string(kLeastWindowHeight) + " to " + std::to_string(kMostWindowSide) + "x" +
            std::to_string(kMostWindowSide);
      return false;
    }
    options.width = width;
    options.height = height;
    options.scale = 0;
    return true;
  }
  if (name == "keys") {
    KeyMap map;
    if (!ParseKeyMap(value, map, why)) return false;
    options.keys = std::move(map);
    return true;
  }
  if (name == "screenshot-keys") {
    std::vector<int> keys;
    if (Normal(value) != "none" && !ParseKeyPositions(value, keys, why)) return false;
    for (int key : keys) {
      if (!TakesScreenshots(key)) {
        why = KeyPositionName(key) + " is a modifier key, which never saves a screenshot";
        return false;
      }
    }
    options.screenshotKeys = std::move(keys);
    return true;
  }
  if (name == "rewind-key") {
    if (Normal(value) == "none") {
      options.rewindKey = 0;
      return true;
    }
    int position = 0;
    if (!ParseKeyPosition(value, position) || IsModifierPosition(position)) {
      why = "rewind-key needs one key by its US place (F9, Pause, ...) or none";
      return false;
    }
    options.rewindKey = position;
    return true;
  }
  return SetWindowValue(name, value, options, why);
}

// The whole file, bounded; `exists` false (and true returned) when there is
// none. A device or a pipe is refused before anything is read from it.
bool ReadWhole(const std::string& path, std::string& text, bool& exists, std::string& error) {
  int failure = 0;
  const WholeRead read = ReadWholeFile(path, kMaxSettingsBytes, true, text, failure);
  exists = read != WholeRead::Missing;
  switch (read) {
    case WholeRead::Read:
    case WholeRead::Missing:
      return true;
    case WholeRead::Directory:
    case WholeRead::NotRegular:
      error = path + ": not a regular file";
      return false;
    case WholeRead::TooLarge:
      error = path + ": larger than 64 KB, the most a settings file may be";
      return false;
    case WholeRead::Failed:
      break;
  }
  error = path + ": cannot be read: " + std::strerror(failure);
  return false;
}

// A UTF-8 byte-order mark, which some editors put before the first line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// How much of `text` is a byte-order mark before its first line.
std::size_t MarkLength(const std::string& text) {
  return text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0 ? kByteOrderMark.size() : 0;
}

// The lines of `text`, each with its end of line; a byte-order mark before
// the first is none of them.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = MarkLength(text);
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Whether a line is NAME = VALUE with a setting's name, whatever its value.
bool NamesASetting(const std::string& line) {
  const LineParts parts = Parse(line);
  return parts.assigns &&
         FindSetting(Normal(std::string_view(line).substr(parts.nameStart, parts.nameEnd - parts.nameStart))) !=
             nullptr;
}

}  // namespace

std::string SettingsPath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && config[0] == '/') return (fs::path(config) / "quandelmorix" / "settings").string();
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return (fs::path(home) / ".config" / "quandelmorix" / "settings").string();
  return {};
}

bool ReadSettings(const std::string& path, WindowOptions& options, std::vector<std::string>& warnings) {
  std::string text, error;
  bool exists = false;
  if (!ReadWhole(path, text, exists, error)) {
    warnings.push_back(error + "; the settings are not used");
    return false;
  }
  int bad = 0, number = 0;
  auto warn = [&](const std::string& why) {
    if (++bad <= kMaxSettingsWarnings) warnings.push_back(path + ":" + std::to_string(number) + ": " + why);
  };
  for (const std::string& line : Lines(text)) {
    ++number;
    const LineParts parts = Parse(line);
    if (parts.blank) continue;
    if (!parts.assigns) {
      warn(Quoted(std::string_view(line).substr(parts.nameStart, parts.valueEnd - parts.nameStart)) +
           " is not NAME = VALUE; skipped");
      continue;
    }
    const std::string name = Normal(std::string_view(line).substr(parts.nameStart, parts.nameEnd - parts.nameStart));
    const std::string value = line.substr(parts.valueStart, parts.valueEnd - parts.valueStart);
    const Known* known = FindSetting(name);
    if (known == nullptr) {
      warn("no setting is called " + Quoted(name) + "; skipped");
      continue;
    }
    // The command line's choice stands for its run. A size given there is
    // given both ways.
    const bool sizeGiven = (name == "size" || name == "scale") && options.Given("scale");
    WindowOptions trial = options;
    std::string why;
    if (!Apply(name, value, trial, why)) {
      // A key list's reason already names the part that is wrong.
      const bool keys = name == "keys" || name == "screenshot-keys";
      warn(why + (keys ? std::string() : ", not " + Quoted(value)) + "; skipped (the default is " +
           known->defaultText + ")");
      continue;
    }
    if (!sizeGiven && !options.Given(name)) options = std::move(trial);
  }
  if (bad > kMaxSettingsWarnings) {
    warnings.push_back(path + ": " + std::to_string(bad - kMaxSettingsWarnings) +
                       " more lines that cannot be read are skipped too");
  }
  return true;
}

std::string SettingsWithValues(const std::string& text,
                               const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<std::string> lines = Lines(text);
  std::string added;
  for (const auto& [name, value] : values) {
    std::size_t last = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const LineParts parts = Parse(lines[i]);
      if (!parts.assigns) continue;
      const std::string named = Normal(std::string_view(lines[i]).substr(parts.nameStart, parts.nameEnd - parts.nameStart));
      if (named == name || (name == "size" && named == "scale")) last = i;
    }
    if (last == lines.size()) {
      added += name + " = " + value + "\n";
      continue;
    }
    std::string& line = lines[last];
    const LineParts parts = Parse(line);
    line = line.substr(0, parts.nameStart) + name + " = " + value + line.substr(parts.valueEnd);
  }
  std::string result = text.empty() ? kNewFileHeader : text.substr(0, MarkLength(text));
  for (const std::string& line : lines) result += line;
  if (!result.empty() && result.back() != '\n' && !added.empty()) result += '\n';
  return result + added;
}

bool WriteSettings(const std::string& path, const std::vector<std::pair<std::string, std::string>>& values,
                   std::string& error) {
  // Nothing is written that the reader would then refuse.
  WindowOptions trial;
  for (const auto& [name, value] : values) {
    std::string why;
    if (FindSetting(name) == nullptr || !Apply(name, value, trial, why)) {
      error = path + ": " + name + " = " + value + " is not written: " + (why.empty() ? "no such setting" : why);
      return false;
    }
  }
  std::string text;
  bool exists = false;
  if (!ReadWhole(path, text, exists, error)) return false;
  // Not a file of settings, as far as anyone can tell: a link to some other
  // file (a system's, as root) is not the program's to add to.
  if (exists) {
    bool holdsOne = false;
    for (const std::string& line : Lines(text)) holdsOne = holdsOne || NamesASetting(line);
    if (!holdsOne) {
      error = path + ": no line of it names a setting, so it is not written";
      return false;
    }
  }
  const std::string updated = SettingsWithValues(text, values);
  if (exists && updated == text) return true;
  // It would be refused as a whole at the next start, and never written
  // again.
  if (updated.size() > kMaxSettingsBytes) {
    error = path + ": it would grow past 64 KB, the most a settings file may be";
    return false;
  }
  std::error_code ec;
  const fs::path folder = fs::path(path).parent_path();
  fs::create_directories(folder, ec);
  if (ec) {
    error = "cannot make " + folder.string() + ": " + ec.message();
    return false;
  }
  std::string why;
  // As every file the program writes: one made read-only stays as it is.
  if (!CheckOutputFile(path, why)) {
    error = path + ": " + why;
    return false;
  }
  RemoveLeftoverTemporaries(path);
  if (!WriteOutputFile(path, updated, why)) {
    error = path + ": " + why;
    return false;
  }
  return true;
}
