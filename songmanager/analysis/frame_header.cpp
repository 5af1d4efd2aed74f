/*
 * Plain bit arithmetic on the bytes passed in, with no shared state: a frame header is taken
 * apart, a leading tag measured, or an MPEG-1 header built.
 */
#include "songmanager/analysis/frame_header.hpp"

namespace songmanager {

FrameHeader SplitFrameHeader(std::span<const uint8_t, kFrameHeaderSize> bytes) {
  const uint32_t v = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  const auto bits = [v](int shift, uint32_t mask) { return static_cast<uint8_t>((v >> shift) & mask); };
  FrameHeader h;
  h.sync = static_cast<uint16_t>(v >> 20);
  h.id = bits(19, 1);
  h.layer = bits(17, 3);
  h.protection = bits(16, 1);
  h.bit_rate_index = bits(12, 15);
  h.sampling_index = bits(10, 3);
  h.padding = bits(9, 1);
  h.private_bit = bits(8, 1);
  h.mode = bits(6, 3);
  h.mode_extension = bits(4, 3);
  h.copyright = bits(3, 1);
  h.original = bits(2, 1);
  h.emphasis = bits(0, 3);
  return h;
}

uint32_t Id3v2Length(std::span<const uint8_t, kLeadingSize> leading) {
  if (leading[0] != 'I' || leading[1] != 'D' || leading[2] != '3') return 0;
  // Each size byte weighs 7 bits and the 10 is the tag header itself: size bytes 0, 0, 2, 1 give
  // 10 + 256 + 1 = 267.
  return 10 + (uint32_t{leading[6]} << 21) + (uint32_t{leading[7]} << 14) + (uint32_t{leading[8]} << 7) +
         uint32_t{leading[9]};
}

std::array<uint8_t, kFrameHeaderSize> SubstituteHeader(std::span<const uint8_t, kFrameHeaderSize> bytes,
                                                       MpegVersion version) {
  const uint8_t index = static_cast<uint8_t>(bytes[2] >> 4);
  // The map has 15 columns, so index 15 must bypass it. MPEG-2 index 8 (64 kbit/s) becomes 5.
  const uint8_t mapped = index < 15 ? kBitRateIndexMap[version][index] : index;
  // Layer and protection bits survive the OR: second bytes 0xF3 and 0xE3 both become 0xFB.
  return {0xFF, static_cast<uint8_t>(bytes[1] | 0xF8), static_cast<uint8_t>((mapped << 4) | (bytes[2] & 0x0F)),
          bytes[3]};
}

}  // namespace songmanager
