// Placeholder until the display model lands.
#include "platform/display.h"
DisplayState display;
const std::array<Rgb6, 256>& DefaultPalette() { static std::array<Rgb6, 256> p{}; return p; }
const std::array<std::array<std::uint8_t, 8>, 256>& Font8x8() { static std::array<std::array<std::uint8_t, 8>, 256> f{}; return f; }
void ResetDisplay() { display = DisplayState{}; }
int ToInteger(float v) { return static_cast<int>(v); }
int ToCoordinate(float v) { return static_cast<int>(v); }
void SetScreenMode(float) {}
void ClearScreen() {}
void SetColour(std::optional<float>, std::optional<float>) {}
void ResetPalette() {}
void Locate(float, float) {}
void PrintLine(const std::string&) {}
void PrintAt(const std::string&, float, float) {}
void PrintText(const std::string&) {}
void NewLine() {}
int CursorRow() { return 1; }
int CursorColumn() { return 1; }
void SetPixel(float, float, float) {}
int GetPixel(float, float) { return 0; }
void DrawLine(float, float, float, float, float) {}
void FillBox(float, float, float, float, float) {}
void CaptureBlock(float, float, float, float, ImageBlock&) {}
void PutBlock(float, float, const ImageBlock&) {}
void SetWriteSegment(int) {}
void WriteVideoByte(int, int) {}
void WritePort(int, int) {}
std::string NumberText(float) { return ""; }
double TextNumber(const std::string&) { return 0; }
