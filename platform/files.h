// The binary file services: an open-file table over plain byte files.
// Opening a missing file creates it empty, and reading past the end gives
// zero bytes, not an error; the game's logic rests on both.
// FlushFile and RewriteAt are the only points where the program knows a
// file to be on the disk. Both end in one place in files.cpp; a front end
// whose files live in storage of its own (a browser's) is to be told there.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kAllFiles = -1;

// The directory the program's files are read and written in (default: the
// current directory). Names that are not absolute are taken relative to it.
void SetFilesDirectory(const std::string& directory);
// `name` in `directory` (an empty one: the current directory), with one
// slash between them.
std::string InDirectory(const std::string& directory, const std::string& name);
// DOS finds a file whatever the letter case of its name, and the game's
// files are named in mixed case ("TazelDat.tzl"). The one entry of
// `directory` (empty: the current directory) named `name` but for the case
// of ASCII letters; "" when there is none, or more than one (no telling
// which is meant). "." and ".." are never one. OpenBinary looks a name up
// so where the exact one does not exist, and so do the front ends that
// find the program's files as the program does.
std::string EntryIgnoringCase(const std::string& directory, const std::string& name);

void OpenBinary(const std::string& name, int fileNumber);
// Text buffers transfer their current length in bytes; an int16 transfers
// two bytes, low byte first. Short reads are zero-filled.
void ReadAt(int fileNumber, std::int32_t position, std::string& buffer);
void ReadAt(int fileNumber, std::int32_t position, std::int16_t& value);
void WriteAt(int fileNumber, std::int32_t position, const std::string& text);
void ReadNext(int fileNumber, std::string& buffer);
void ReadNext(int fileNumber, std::int16_t& value);
// Hands everything written to file `fileNumber` to the disk itself.
void FlushFile(int fileNumber);
// WriteAt followed by FlushFile, all or nothing: whatever happens, the file
// on the disk is wholly as it was or wholly rewritten. The whole new file
// (`text` at `position`, every other byte as it was) is written under a
// temporary name beside the file (a TemporaryFile, named and locked so
// that a crash's leftover can be told), flushed, renamed over it, and the
// directory flushed; the file number then refers to the new file, and so
// does every other number open on the same file. A name that is a symbolic
// link is replaced at the file it leads to, and stays a link. The new file
// keeps the old one's permission bits, owner and group. A failure removes
// the temporary file, leaves the old one as it was and gives the fatal
// report WriteAt would give ("Disk full", ...).
// What cannot be replaced by renaming is written in place, as by WriteAt
// and FlushFile: a device; a file with more than one name (the others would
// keep the old one); a file in a directory the program may not write in or
// may not replace another user's file in; a name with no room left for
// the temporary's longer one; a file the program may only write, not read
// (its other bytes cannot be copied); one whose owner or group the program
// could not give the new file; and one over 16 MiB (a record file is
// nowhere near that, and copying would take long). In file_replacement.cpp.
void RewriteAt(int fileNumber, std::int32_t position, const std::string& text);
// A file number, or kAllFiles.
void CloseFile(int fileNumber);
