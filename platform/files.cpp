// Placeholder until the file services land.
#include "platform/files.h"
static std::string directory;
void SetFilesDirectory(const std::string& d) { directory = d; }
const std::string& FilesDirectory() { return directory; }
void OpenBinary(const std::string&, int) {}
void ReadAt(int, std::int32_t, std::string&) {}
void ReadAt(int, std::int32_t, std::int16_t&) {}
void WriteAt(int, std::int32_t, const std::string&) {}
void ReadNext(int, std::string&) {}
void ReadNext(int, std::int16_t&) {}
void FlushFile(int) {}
void CloseFile(int) {}
