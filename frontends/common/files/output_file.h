// Writing a file the player named (a screen shot, a screen's text) without
// ever destroying what stands at its path.
#pragma once

#include <string>
#include <string_view>

// Writes `bytes` to `path`, by what stands there:
// - nothing, or a regular file: the bytes go into a new file beside it,
//   which is renamed into place once it is whole, so that the path holds
//   either what it held before or all of the new file. A new file gets the
//   permissions any new file gets (0666 less the umask), a replaced one
//   keeps its own.
// - a symbolic link: followed by the program itself, as is every link on
//   the way to it (in the directories the path names, and a link to a
//   link), and only where nobody but the user or root could have made it:
//   the link is the user's or root's, and so is the directory it stands
//   in, which has no group or other write permission. Any other link is
//   refused ("it is a link that another user could have made", or "it
//   leads through LINK, a link that ..."), with the condition it fails.
//   In /proc, where only the system makes entries, the link's owner alone
//   counts, and /proc/self is the program's own. Its target is written as
//   above, the link is kept.
// - a character device (/dev/null, a terminal), or an open file named
//   through a link in /proc (/dev/stdout, whether a file, a terminal or a
//   pipe): written in place, appended to, never removed or cut, and
//   never waited on to open: a named pipe held open whose reader has gone
//   is refused ("it is a pipe nobody reads").
// - a named pipe (FIFO), a block device, a directory or a socket: refused
//   ("it is a named pipe": its writer would wait for a reader, for ever if
//   none came).
// Every directory on the way is held open as it is reached, so that what
// is written lands where the look found it. False with the reason (one
// line, without the path) in `error`; whatever the outcome, no temporary
// file is left behind.
bool WriteOutputFile(const std::string& path, std::string_view bytes, std::string& error);

// Whether WriteOutputFile or OpenOutputStream can be expected to succeed at
// `path`, checked before anything runs so that a refused run writes
// nothing: every refusal above (a link another user could have made, a
// named pipe, ...) is said here already; a new or regular file needs its
// directory to exist and be writable (and a regular file to be writable
// itself, so that a file made read-only is not replaced), a device or an
// open file named through /proc to be writable. Writes nothing; false with
// the reason (one line, without the path). A file its owner may not write
// counts as read-only also to root.
bool CheckOutputFile(const std::string& path, std::string& reason);

// Whether the directory `directory` (which need not exist yet) is reached
// through no link WriteOutputFile would refuse, as far as it stands: to be
// asked before the directory is made, so that nothing is made where such a
// link leads. Writes nothing; false with the reason (one line).
bool CheckOutputDirectory(const std::string& directory, std::string& reason);

// Removes what WriteOutputFile left beside the file `path` leads to when it
// was ended before it was done (a kill -9): the files named as its
// temporaries for that file (".NAME-" and six letters of its own making),
// regular, the user's own, and not held by a writer still at work. Nothing
// else is touched. The number removed.
int RemoveLeftoverTemporaries(const std::string& path);

// A file descriptor for writing a stream of lines to `path` as they come
// (a recording), by what stands there as WriteOutputFile does, refusing
// what it refuses: a new file made beside a regular one takes its name at
// once (the old file replaced, never cut; its permissions kept), a device
// or an open file named through /proc is written in place.
// `first` is written before the new file takes the name, so that the name
// never holds less than it. -1 with the reason in `error`.
int OpenOutputStream(const std::string& path, std::string& error, std::string_view first = {});
