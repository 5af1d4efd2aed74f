#pragma once
// The system's half of a bounded file (bounded_file_system.cpp, win32/bounded_file_system.cpp):
// the open as the rule's kinds allow, positional reads, the close. The handle is the system's
// own (a descriptor, or a Win32 handle held as an int); the limits and messages are the system-free
// half's (bounded_file.cpp).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/bounded_file.hpp"

namespace platform::bounded_file_system {

struct Opened {
  int fd = -1;  // -1 when the open failed, with `fault` and `error` saying why
  uint64_t size = 0;
  bool block_device = false;
  FileFault fault = FileFault::None;
  std::string error;
};

// Opens `path` (named `name` in messages) for reading, without blocking, when it is a kind the
// rule accepts, with its size.
Opened Open(const std::filesystem::path& path, const FileRule& rule, const std::string& name);
// Up to `length` bytes at `offset`: the count read, 0 at the end, or -1 with the system's reason.
int64_t ReadSome(int fd, uint64_t offset, uint8_t* into, size_t length, std::string& reason);
void Close(int fd);

// A failed open: closes `fd` when the system half had opened it, and says why.
Opened Refused(int fd, FileFault fault, std::string message);

// "a card image", "an emulator card file".
std::string WithArticle(const std::string& what);

}  // namespace platform::bounded_file_system
