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
// - a symbolic link: followed; its target is written as above, the link is
//   kept.
// - a character device, a FIFO, or an open file named through /proc (such
//   as /dev/stdout): written in place, appended to, never removed or cut. A
//   FIFO waits for its reader, as any writer does.
// - a block device, a directory or a socket: refused.
// False with the reason (one line, without the path) in `error`; whatever
// the outcome, no temporary file is left behind.
bool WriteOutputFile(const std::string& path, std::string_view bytes, std::string& error);

// Whether WriteOutputFile or OpenOutputStream can be expected to succeed at
// `path`, checked before anything runs so that a refused run writes
// nothing: a new or regular file needs its directory to exist and be
// writable (and a regular file to be writable itself, so that a file made
// read-only is not replaced), a device or pipe to be writable. Writes
// nothing; false with the reason (one line, without the path). A file its
// owner may not write counts as read-only also to root.
bool CheckOutputFile(const std::string& path, std::string& reason);

// Removes what WriteOutputFile left beside the file `path` leads to when it
// was ended before it was done (a kill -9): the files named as its
// temporaries for that file (".NAME-" and six letters of its own making),
// regular, the user's own, and not held by a writer still at work. Nothing
// else is touched. The number removed.
int RemoveLeftoverTemporaries(const std::string& path);

// A file descriptor for writing a stream of lines to `path` as they come
// (a recording), by what stands there as WriteOutputFile does: a new file
// made beside a regular one takes its name at once (the old file replaced,
// never cut; its permissions kept), a device or pipe is written in place.
// `first` is written before the new file takes the name, so that the name
// never holds less than it. -1 with the reason in `error`.
int OpenOutputStream(const std::string& path, std::string& error, std::string_view first = {});
