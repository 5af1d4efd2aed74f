#pragma once
// The pieces of an MPEG audio frame header and of an ID3v2 tag header, taken apart without
// judging them.
#include <array>
#include <cstdint>
#include <span>

#include "songmanager/analysis/mpeg_tables.hpp"

namespace songmanager {

inline constexpr size_t kFrameHeaderSize = 4;
inline constexpr size_t kLeadingSize = 10;  // an ID3v2 tag header

struct FrameHeader {
  uint16_t sync = 0;  // 12 bits
  uint8_t id = 0;
  uint8_t layer = 0;  // 1 is Layer III
  uint8_t protection = 0;
  uint8_t bit_rate_index = 0;
  uint8_t sampling_index = 0;
  uint8_t padding = 0;
  uint8_t private_bit = 0;
  uint8_t mode = 0;
  uint8_t mode_extension = 0;
  uint8_t copyright = 0;
  uint8_t original = 0;
  uint8_t emphasis = 0;
};

// Fields from the four bytes in file order, first byte most significant.
FrameHeader SplitFrameHeader(std::span<const uint8_t, kFrameHeaderSize> bytes);

// Length of a leading ID3v2 tag, header included, or 0 when the bytes do not open with "ID3".
// The four size bytes count at their full value: a byte of 0x80 or more is not masked to 7 bits.
uint32_t Id3v2Length(std::span<const uint8_t, kLeadingSize> leading);

// The frame header rewritten as an MPEG-1 header for the watch: sync and both version bits
// set, the bit-rate index mapped to MPEG-1 Layer III, everything else as in the file.
std::array<uint8_t, kFrameHeaderSize> SubstituteHeader(std::span<const uint8_t, kFrameHeaderSize> bytes,
                                                       MpegVersion version);

}  // namespace songmanager
