#pragma once
// The system's last-error code of the calling thread, for files that keep <windows.h> out.
#include <cstdint>

namespace platform::win32 {
uint32_t SystemLastError();
void SetSystemLastError(uint32_t code);
}  // namespace platform::win32
