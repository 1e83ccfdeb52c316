#pragma once
// What the server asks of the operating system, one implementation per system
// (platform_posix.cpp, platform_windows.cpp; CMake picks one): its files, the operator's control
// channel, the stop request, the descriptor limit and this computer's addresses.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vel::relay::platform {

// Files are C runtime descriptors on every system, so that the append guarantees of
// store/file_io hold for the history everywhere.
enum class Opened { kOk, kMissing, kLink, kFailed };
struct OpenedFile {
  int fd = -1;
  Opened how = Opened::kFailed;
  std::string error;  // why not, when not kOk
};

// An existing file to read. Never through a symbolic link (or another redirection of the
// system) at the end of `path`: another user could point it at the server's own files.
OpenedFile OpenForReading(const std::string& path);
// A file to append to, created when missing, with read access when the file allows it; never
// through a link at the end of `path`.
OpenedFile OpenForAppending(const std::string& path);
// The size of the open file, -1 when it is not a regular file.
std::int64_t RegularFileSize(int fd);
// Up to `n` bytes from `at` on; how many were read.
std::size_t ReadAt(int fd, char* to, std::size_t n, std::int64_t at);
// The file's bytes on the disk.
bool SyncData(int fd);
void CloseFile(int fd);
// Renames `from` to `to`, replacing `to`; never follows a link.
bool RenameOver(const std::string& from, const std::string& to);
// Whether a file (or link) is at `path`.
bool Exists(const std::string& path);

}  // namespace vel::relay::platform
