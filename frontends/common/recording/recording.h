// The recording room: everything the program took from outside (the
// result of each Clock call and each keystroke), written down so that a
// game can be played again to the pixel and the byte. Every front end
// records and replays through it, by way of the recording layer
// (recording_layer.h), a Host around the front end's own; a replay steered
// in real time is the replay deck's (replay_deck.h). This header is the
// room's face: what a recording holds, and its three parts,
//   starting_files.h  what a run reads at its start that changes the game,
//   recorder.h        the Recorder, which writes a recording as the run goes,
//   replay.h          the Replay, which reads one and hands it back.
//
// Counting, as the recording layer does it: `polls` is the number of
// PollKeyboard calls (one per ReadKey) that have completed, `waits` the
// number of WaitUntil calls that have completed, `rests` the number of the
// program's rests it has passed (RestsPassed: unlike the waits, the same on
// every host). A keystroke that entered the type-ahead while
// `polls` calls had completed is recorded with that number and replayed at
// the start of the next PollKeyboard call, before its ReadKey looks at the
// buffer, which is all the program can see of it.
//
// The file is text: a fixed first line, the starting files (what the
// program reads at its start that changes the game), then one event a line
// in the order the program met them; blank lines and lines starting with #
// are ignored:
//
//   quandelmorix recording 2
//   best-score none      there was no best-score file; or its bytes in hex:
//   best-score 44656d6f20...   (at most kMaxStartingBestScoreBytes of them)
//   picture none         there was no title picture; or its size in bytes
//   picture 50210 9f86d08...   and SHA-256 (64 lowercase hex digits)
//   clock 43200.00       a Clock answer: seconds since midnight, 2 decimals
//   key 12 space         a keystroke after 12 polls, named as in a script
//   key 12 scan:72       (or by its code: code:N, scan:N)
//   quit 5130 977 1204   stopped from outside after 5130 polls, 977 waits
//                        and 1204 rests (recordings of earlier versions
//                        have no rests: they stop by the waits)
//
// Version 1 ("quandelmorix recording 1") has no starting-file lines: its
// replay takes the files of the directory it runs in, read-only.
//
// The file is written as the run goes, so that a run that is killed or
// crashes leaves all but its last moments, and what it leaves replays as far
// as it goes. A last line without its line feed was being written when the
// run ended; a replay leaves it out and says so (after the quit line,
// where a run writes nothing, it is refused as a whole line would be).
#pragma once

#include "frontends/common/recording/recorder.h"
#include "frontends/common/recording/replay.h"
#include "frontends/common/recording/starting_files.h"
