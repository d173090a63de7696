// Placeholder until the keyboard services land.
#include "platform/keyboard.h"
#include "platform/host.h"
#include <cstdlib>
bool PushKey(const std::string&) { return false; }
void ClearTypeAhead() {}
int TypeAheadCount() { return 0; }
std::string ReadKey() { CurrentHost().PollKeyboard(); return ""; }
void WaitKey() {}
std::string InputLine(const std::string&) { return ""; }
float Clock() { return 0; }
float Random() { return 0; }
void SeedRandom(double) {}
void ResetRandom() {}
void EndProgram() { EndProgramWithStatus(0); }
void EndProgramWithStatus(int status) { CurrentHost().Exit(status); std::abort(); }
