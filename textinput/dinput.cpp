#include "textinput/dinput.h"

#include "platform/display.h"
#include "platform/keyboard.h"

std::string typedText;

namespace {
// The limit is 80 columns whatever the screen's width, as it always was: on
// a 40-column screen a field that passes the check can still run off the
// right edge, where the print service carries it on to the next row. The
// game never asks for such a field, so that is left as it falls.
constexpr float kColumnLimit = 80;
constexpr char kEnter = 13;
constexpr char kBackspace = 8;
}  // namespace

void DInput(float maxLength, float textColour, float cursorColour) {
  typedText.clear();
  std::string key;
  const int startRow = CursorRow();
  const int startColumn = CursorColumn();
  if (maxLength + static_cast<float>(startColumn) > kColumnLimit) {
    PrintLine(kFieldTooLongMessage);
  } else {
    int n = 0;
    while (key != std::string(1, kEnter)) {
      SetColour(cursorColour);
      Locate(static_cast<float>(startRow), static_cast<float>(startColumn + n));
      PrintLine("_");
      SetColour(textColour);
      key.clear();
      while (key.empty()) key = ReadKey();
      const int c = static_cast<unsigned char>(key[0]);
      if (c >= 32 && c <= 126 && static_cast<float>(n) != maxLength) {
        Locate(static_cast<float>(startRow), static_cast<float>(startColumn + n));
        PrintLine(key);
        typedText += key;
        ++n;
      }
      if (c == kBackspace && n > 0) {
        --n;
        typedText.pop_back();
        Locate(static_cast<float>(startRow), static_cast<float>(startColumn + n + 1));
        PrintLine(" ");
      }
    }
    Locate(static_cast<float>(startRow), static_cast<float>(startColumn + n));
    PrintLine(" ");
  }
  SetColour(textColour);
}
