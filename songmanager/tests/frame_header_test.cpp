#include "songmanager/analysis/frame_header.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace songmanager {
namespace {

TEST(FrameHeaderTest, SplitsEveryField) {
  // 1111 1111 1111 | 1 | 01 | 0 | 1001 | 01 | 1 | 0 | 11 | 10 | 1 | 0 | 01
  const uint8_t bytes[4] = {0xFF, 0xFA, 0x96, 0xE9};
  const FrameHeader h = SplitFrameHeader(bytes);
  EXPECT_EQ(h.sync, 0xFFF);
  EXPECT_EQ(h.id, 1);
  EXPECT_EQ(h.layer, 1);
  EXPECT_EQ(h.protection, 0);
  EXPECT_EQ(h.bit_rate_index, 9);
  EXPECT_EQ(h.sampling_index, 1);
  EXPECT_EQ(h.padding, 1);
  EXPECT_EQ(h.private_bit, 0);
  EXPECT_EQ(h.mode, 3);
  EXPECT_EQ(h.mode_extension, 2);
  EXPECT_EQ(h.copyright, 1);
  EXPECT_EQ(h.original, 0);
  EXPECT_EQ(h.emphasis, 1);
}

TEST(FrameHeaderTest, Id3v2LengthTakesSizeBytesAtFullValue) {
  struct Case {
    std::array<uint8_t, 10> leading;
    uint32_t length;
  };
  const Case cases[] = {
      {{'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1}, 267},                // 10 + 2 x 128 + 1
      {{'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 0x80}, 138},          // 0x80 adds 128; flags ignored
      {{'I', 'D', '3', 3, 0, 0, 0, 0, 0x80, 0}, 10 + (0x80u << 7)},
      {{'I', 'D', '3', 3, 0, 0, 1, 0, 0, 0}, 10 + (1u << 21)},
      {{'I', 'D', '3', 3, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 10 + 0xFFu * ((1u << 21) + (1u << 14) + (1u << 7) + 1)},
      {{'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}, 10},
      {{'i', 'D', '3', 3, 0, 0, 0, 0, 2, 1}, 0},
      {{'T', 'A', 'G', 3, 0, 0, 0, 0, 2, 1}, 0},
      {{0xFF, 0xFB, 0x90, 0x04, 0, 0, 0, 0, 2, 1}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Id3v2Length(c.leading), c.length) << int{c.leading[8]} << "," << int{c.leading[9]};
}

TEST(FrameHeaderTest, SubstituteHeaderDeclaresMpeg1AtTheSameRate) {
  // MPEG-2, 64 kbit/s (index 8), 22.05 kHz, mono: byte 1's top five bits set, index 5 in byte 2.
  const uint8_t mpeg2[4] = {0xFF, 0xF3, 0x80, 0xC4};
  const auto s = SubstituteHeader(mpeg2, kMpeg2);
  EXPECT_EQ(s[0], 0xFF);
  EXPECT_EQ(s[1] & 0xF8, 0xF8);
  EXPECT_EQ(s[1], 0xFB);  // layer and protection bits kept
  EXPECT_EQ(s[2] >> 4, 5);
  EXPECT_EQ(s[2] & 0x0F, 0x00);
  EXPECT_EQ(s[3], 0xC4);
  const FrameHeader h = SplitFrameHeader(s);
  EXPECT_EQ(h.sync, 0xFFF);
  EXPECT_EQ(h.id, 1);
  EXPECT_EQ(kBitRateTable[kMpeg1][h.bit_rate_index], 64u);

  // MPEG-2.5 keeps the low nibble of byte 2 (sampling, padding, private) and byte 3 as they are.
  const uint8_t mpeg25[4] = {0xFF, 0xE2, 0x4F, 0x5A};
  const auto t = SubstituteHeader(mpeg25, kMpeg25);
  EXPECT_EQ(t[1], 0xFA);
  EXPECT_EQ(t[2], 0x1F);
  EXPECT_EQ(t[3], 0x5A);
}

TEST(FrameHeaderTest, IndexMapGoesToTheSameMpeg1RateOrTheNextHigher) {
  for (const MpegVersion v : {kMpeg2, kMpeg25}) {
    for (size_t i = 1; i < 15; ++i) {
      const uint32_t rate = kBitRateTable[v][i];
      const uint32_t mapped = kBitRateTable[kMpeg1][kBitRateIndexMap[v][i]];
      // The lowest MPEG-1 rate that is at least the file's rate (32 for everything below it).
      const auto& row = kBitRateTable[kMpeg1];
      const uint32_t expected = *std::find_if(row.begin() + 1, row.end(), [rate](uint32_t r) { return r >= rate; });
      EXPECT_EQ(mapped, expected) << "index " << i;
    }
    EXPECT_EQ(kBitRateIndexMap[v][0], 0);
  }
  for (uint8_t i = 0; i < 15; ++i) EXPECT_EQ(kBitRateIndexMap[kMpeg1][i], i);
}

TEST(FrameHeaderTest, LowSamplingRowIsTheLayerIIIRowOfTheLowerRates) {
  // 8 to 64 in steps of 8, then 80 to 160 in steps of 16.
  for (const MpegVersion v : {kMpeg2, kMpeg25}) {
    for (size_t i = 1; i < 15; ++i) EXPECT_EQ(kBitRateTable[v][i], i <= 8 ? 8 * i : 64 + 16 * (i - 8)) << i;
  }
}

}  // namespace
}  // namespace songmanager
