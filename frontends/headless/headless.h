// The headless scripted runner.
#pragma once
// Runs `quandelmorix --headless ...` with the program's arguments; returns the exit status.
int RunHeadless(int argc, char** argv);
