#pragma once
// The Windows API for our Windows forms of the platform's seats. The platform's own headers name
// some of the system's constants themselves (ERROR_*, WM_*, IDOK, VK_*, DIGCF_*, INFINITE,
// INVALID_HANDLE_VALUE) with the system's values; sdk_names_check.cpp holds them to the SDK's.
// Here the SDK's macros of those names are dropped after <windows.h>, so that a file may include
// both and use the platform's names.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/win32/undefine_sdk_names.hpp"

namespace platform::win32 {

// A handle that is closed when it goes.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Reset(); }
  Handle(Handle&& other) noexcept : handle_(other.Release()) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = other.Release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != nullptr && handle_ != kInvalid(); }
  HANDLE get() const { return handle_; }
  HANDLE Release() {
    HANDLE h = handle_;
    handle_ = kInvalid();
    return h;
  }
  void Reset() {
    if (valid()) ::CloseHandle(handle_);
    handle_ = kInvalid();
  }
  static HANDLE kInvalid() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

 private:
  HANDLE handle_ = kInvalid();
};

// The system's message for an error code, without the line end it ends with.
std::string ErrorText(DWORD code);

// Seats whose header keeps a descriptor as an int keep a handle there on Windows: on 32-bit
// Windows a handle is a 32-bit value and a valid one is never negative, so -1 still means none.
inline int HandleAsInt(HANDLE handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }
inline HANDLE IntAsHandle(int value) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value)); }

// Opens with the sharing every reader and writer of our files expects.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Reads or writes exactly at `offset` (OVERLAPPED positions; the handle's own position is left
// alone), all of `length` unless the file ends; returns the bytes moved, or -1 with GetLastError.
int64_t ReadAt(HANDLE file, uint64_t offset, void* into, size_t length);
int64_t WriteAt(HANDLE file, uint64_t offset, const void* from, size_t length);

// Whether a file's attributes say it is a reparse point (a symbolic link, a junction, a mount).
inline bool IsReparsePoint(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace platform::win32
