#include "platform/win32/system.hpp"

namespace platform::win32 {

std::string ErrorText(DWORD code) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
  if (text != nullptr) ::LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.' || result.back() == ' '))
    result.pop_back();
  return result;
}

namespace {

OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// One call moves at most this much, so that a length always fits the system's DWORD.
constexpr size_t kMostPerCall = size_t{1} << 30;

}  // namespace

int64_t ReadAt(HANDLE file, uint64_t offset, void* into, size_t length) {
  auto* bytes = static_cast<uint8_t*>(into);
  size_t done = 0;
  while (done < length) {
    OVERLAPPED at = At(offset + done);
    DWORD got = 0;
    const DWORD ask = static_cast<DWORD>(std::min(length - done, kMostPerCall));
    if (!::ReadFile(file, bytes + done, ask, &got, &at)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      return -1;
    }
    if (got == 0) break;
    done += got;
  }
  return static_cast<int64_t>(done);
}

int64_t WriteAt(HANDLE file, uint64_t offset, const void* from, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(from);
  size_t done = 0;
  while (done < length) {
    OVERLAPPED at = At(offset + done);
    DWORD put = 0;
    const DWORD ask = static_cast<DWORD>(std::min(length - done, kMostPerCall));
    if (!::WriteFile(file, bytes + done, ask, &put, &at)) return -1;
    if (put == 0) break;
    done += put;
  }
  return static_cast<int64_t>(done);
}

}  // namespace platform::win32
