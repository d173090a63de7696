// The binary file services: an open-file table over plain byte files.
// Opening a missing file creates it empty, and reading past the end gives
// zero bytes, not an error; the game's logic rests on both.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kAllFiles = -1;

// The directory the program's files are read and written in (default: the
// current directory). Names that are not absolute are taken relative to it.
void SetFilesDirectory(const std::string& directory);
const std::string& FilesDirectory();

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
// A file number, or kAllFiles.
void CloseFile(int fileNumber);
