// Stops asked for by a signal: SIGTERM (a kill, a desktop's logout),
// SIGINT (Ctrl+C) and SIGHUP (a closed terminal). Their handler only raises
// a flag; the hosts look at it at each keyboard read and wait, where the run
// then ends as one stopped from outside: the recording gets its quit line,
// the end files are written and a replay's own directory is removed, which
// the signal's default action would have left behind.
#pragma once

#include <csignal>

namespace stop_signals {
// The signal caught, or 0; set by the handler only. Here rather than in
// the handler's file, so that a host that looks at it (VirtualClockHost)
// needs nothing more linked in.
inline volatile std::sig_atomic_t caught = 0;
}  // namespace stop_signals

// Catches the three for the rest of the run, from the program's start. One
// the program was started ignoring (nohup's SIGHUP, a background job's
// SIGINT) stays ignored.
void CatchStopSignals();

// The stop signal caught, or 0.
inline int StopSignalCaught() { return stop_signals::caught; }

// A command's end: `status`, or, after a stop signal and once all is
// cleaned up, death by that signal (its default action), as a shell
// expects of a command it stopped: a script's loop ends at Ctrl+C, and
// nobody takes a run cut short for a whole one.
int EndAsSignalled(int status);
