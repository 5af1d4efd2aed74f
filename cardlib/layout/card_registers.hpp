#pragma once
// The card's registers as the dock hands them over: the CSD tells the card's size.
#include <cstddef>
#include <cstdint>
#include <span>

namespace cardlib {

inline constexpr size_t kCsdSize = 16;
inline constexpr size_t kCidSize = 16;

// Capacity in bytes from a MultiMediaCard CSD (version 1 layout, byte 0 = bits 127-120):
// (C_SIZE + 1) * 2^(C_SIZE_MULT + 2) * 2^READ_BL_LEN. Card addresses are 32 bits, so a card
// of 4 GiB or more reads as 0xFFFFFFFF rather than wrapping round to a small or zero size.
uint32_t DecodeCsdCapacity(std::span<const uint8_t, kCsdSize> csd);

}  // namespace cardlib
