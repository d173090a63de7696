// The headless runner: the program on virtual time, driven by a script.
#pragma once

#include "frontends/common/command_line.h"

// Checks the options and the script, runs the program on virtual time and
// writes the end files; returns the exit status (2 when refused before the
// program starts). Messages go to standard error.
int RunHeadless(const HeadlessOptions& options);

// What both front ends do with the files of HeadlessOptions. Each says why
// on standard error when it returns false.
// Whether the end files and the recording can be created (checked before
// the program starts, so that a refused run writes nothing).
bool CheckOutputFiles(const HeadlessOptions& options);
// Puts on standard error, in one line, what the program's end left for the
// player to read: the fatal error report, or (when `programEnded` by
// itself) a message it printed and nobody answered, such as the title
// picture's refusal.
void ReportEndScreen(bool programEnded);
// Writes the screen to the end files.
bool WriteEndFiles(const HeadlessOptions& options);
