/*
 * Works out a card's capacity in bytes from three bit fields of its CSD, capped to fit a 32-bit
 * address.
 */
#include "cardlib/layout/card_registers.hpp"

#include <limits>

namespace cardlib {

uint32_t DecodeCsdCapacity(std::span<const uint8_t, kCsdSize> csd) {
  const uint32_t read_bl_len = csd[5] & 0x0Fu;                                                   // bits 83-80
  // The 12 bits lie across three bytes: 2 from byte 6, 8 from byte 7 and 2 from byte 8.
  const uint32_t c_size = ((csd[6] & 0x03u) << 10) | (uint32_t{csd[7]} << 2) | (csd[8] >> 6);  // bits 73-62
  const uint32_t c_size_mult = ((csd[9] & 0x03u) << 1) | (csd[10] >> 7);                       // bits 49-47
  // At most 4096 * 2^9 * 2^15 = 2^36: fits 64 bits with room to spare.
  const uint64_t capacity = (uint64_t{c_size} + 1) << (c_size_mult + 2 + read_bl_len);
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  // C_SIZE 4095, C_SIZE_MULT 7 and READ_BL_LEN 11 give 4096 * 2^20 = 2^32, which a plain cast
  // would turn into 0.
  return static_cast<uint32_t>(capacity > kMax ? kMax : capacity);
}

}  // namespace cardlib
