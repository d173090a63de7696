// Placeholder until the screen rendering lands.
#include "platform/screen_image.h"
IndexedImage RenderScreen(const DisplayState&) { return {}; }
std::string ScreenText(const DisplayState&) { return ""; }
std::string Cp437ToUtf8(std::uint8_t) { return " "; }
