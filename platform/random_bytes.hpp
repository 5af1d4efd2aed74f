#pragma once
// Bytes from the operating system's random source, for values that must differ between
// processes started in the same moment (a time seed gives two of them the same numbers).
#include <cstdint>
#include <span>

namespace platform {

// Fills `bytes` whole; false when the system's source could not give them all.
bool SystemRandomBytes(std::span<uint8_t> bytes);

}  // namespace platform
