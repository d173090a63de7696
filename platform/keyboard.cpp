#include "platform/keyboard.h"

#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "platform/display.h"
#include "platform/host.h"

// --- Keyboard ---------------------------------------------------------------

namespace {
std::deque<std::string> typeAhead;

class TypeAheadBuffer final : public KeySink {
 public:
  bool Enter(const std::string& key) override { return PushKey(key); }
};
TypeAheadBuffer buffer;
}  // namespace

bool PushKey(const std::string& key) {
  // A full buffer drops further keys, as the BIOS does (it beeps; we don't).
  if (key.empty() || static_cast<int>(typeAhead.size()) >= kTypeAheadSize) return false;
  typeAhead.push_back(key);
  return true;
}

KeySink& TypeAhead() { return buffer; }

void ClearTypeAhead() { typeAhead.clear(); }

int TypeAheadCount() { return static_cast<int>(typeAhead.size()); }

std::string ReadKey() {
  Host& host = CurrentHost();
  host.PollKeyboard(buffer);
  if (typeAhead.empty()) {
    host.KeyboardEmpty(buffer);
    return "";
  }
  std::string key = std::move(typeAhead.front());
  typeAhead.pop_front();
  display.changesAtKey = DisplayChanges();
  return key;
}

void WaitKey() {
  while (ReadKey().empty()) {
  }
}

// --- Line input -------------------------------------------------------------

namespace {

// The longest line the input takes, as a DOS line input did.
constexpr std::size_t kMaxInputLine = 255;

// Reads one line with echo until Enter. Editing beyond typing and Enter is
// ours: backspace removes the last character and blanks its cell.
std::string ReadLineWithEcho() {
  std::string line;
  struct Cell {
    int row, column;
    std::uint64_t scrolls;
  };
  std::vector<Cell> cells;  // where each typed character was echoed
  for (;;) {
    std::string key;
    do key = ReadKey(); while (key.empty());
    auto code = static_cast<unsigned char>(key[0]);
    if (code == 13) break;
    if (code == 8) {
      if (line.empty()) continue;
      Cell cell = cells.back();
      cells.pop_back();
      line.pop_back();
      // Rows that scrolled away since the echo have moved up.
      int row = cell.row - static_cast<int>(display.scrolls - cell.scrolls);
      if (row < 1) continue;
      Locate(static_cast<float>(row), static_cast<float>(cell.column));
      PrintText(" ");
      Locate(static_cast<float>(row), static_cast<float>(cell.column));
      continue;
    }
    if (code < 32 || key.size() != 1 || line.size() >= kMaxInputLine) continue;
    line += key;
    PrintText(key);
    // The cell the character landed in (printing may have wrapped or scrolled).
    cells.push_back({display.cursorRow, display.cursorColumn - 1, display.scrolls});
  }
  NewLine();
  return line;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// One text field of a line; false if anything but blanks follows it.
bool ParseField(const std::string& line, std::string& field) {
  std::size_t pos = 0;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  field.clear();
  if (pos < line.size() && line[pos] == '"') {
    std::size_t close = line.find('"', pos + 1);
    if (close == std::string::npos) {
      field = line.substr(pos + 1);
      return true;
    }
    field = line.substr(pos + 1, close - pos - 1);
    pos = close + 1;
  } else {
    std::size_t end = line.find(',', pos);
    if (end == std::string::npos) end = line.size();
    field = line.substr(pos, end - pos);
    while (!field.empty() && field.back() == ' ') field.pop_back();
    pos = end;
  }
  for (; pos < line.size(); ++pos) {
    if (line[pos] != ' ') return false;
  }
  return true;
}

}  // namespace

std::string InputLine(const std::string& prompt) {
  for (;;) {
    PrintText(prompt + "? ");
    std::string field;
    if (ParseField(ReadLineWithEcho(), field)) return field;
    PrintLine("Redo from start");
  }
}
