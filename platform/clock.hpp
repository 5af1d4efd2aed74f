#pragma once
// Sleeping and a millisecond clock, as the dock transports and dialogs time themselves.
#include <cstdint>

namespace platform {

void Sleep(uint32_t milliseconds);
// Milliseconds since an arbitrary start; wraps after about 49.7 days like a 32-bit tick count.
uint32_t TickCount();
// The same clock without wrapping.
uint64_t TickCount64();

}  // namespace platform
