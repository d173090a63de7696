// Start-of-program state for every platform service at once.
#pragma once

// The PC as the program finds it when it starts: text mode, empty
// type-ahead, silent speaker, unseeded random generator, no open files.
void ResetPlatform();
