#include "platform/win32/last_error.hpp"

#include "platform/win32/system.hpp"

namespace platform::win32 {
uint32_t SystemLastError() { return ::GetLastError(); }
void SetSystemLastError(uint32_t code) { ::SetLastError(code); }
}  // namespace platform::win32
