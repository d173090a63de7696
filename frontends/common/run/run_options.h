// The options of a run as its front end takes them, apart from the rest of
// the run's header so that a front end's own options can hold them.
#pragma once

#include <string>

// What every run takes from its front end: the command line's options (the
// page sets its own).
struct RunOptions {
  std::string script;     // the headless runner's script; empty with a replay
  std::string replay;     // a recording to feed back instead of a script
  std::string record;     // where to write a recording; empty: none
  std::string endShot;    // empty: none
  std::string endText;    // empty: none
  std::string endFiles;   // a directory the files the run ended with are copied into; empty: none
  std::string directory;  // the program's files; empty: the current directory
};
