#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "cardlib/layout/card_registers.hpp"

namespace cardlib {
namespace {

using Csd = std::array<uint8_t, kCsdSize>;

struct CsdCase {
  const char* name;
  Csd csd;
  uint32_t capacity;
};

// Field values worked out by hand from the bytes (C_SIZE from bytes 6-8, C_SIZE_MULT from
// bytes 9-10, READ_BL_LEN from byte 5); the bytes around them carry typical non-zero values so
// that a mask or shift in the wrong place shows.
const CsdCase kCsdCases[] = {
    // C_SIZE = 1*1024 + 0xFF*4 + 3 = 2047, C_SIZE_MULT = 1*2 + 1 = 3, READ_BL_LEN = 9:
    // 2048 * 32 * 512 = 32 MiB.
    {"Mmc32MiB",
     {0x8C, 0x0E, 0x01, 0x2A, 0x0F, 0xF9, 0x81, 0xFF, 0xF6, 0x95, 0xBF, 0x8F, 0x92, 0x40, 0x40, 0x87},
     33554432u},
    // C_SIZE = 2047, C_SIZE_MULT = 2*1 + 0 = 4 (byte 10 bit 7 clear, its other bits set),
    // READ_BL_LEN = 9: 2048 * 64 * 512 = 64 MiB.
    {"Mmc64MiB",
     {0x8C, 0x26, 0x2A, 0x32, 0x1F, 0x59, 0x81, 0xFF, 0xED, 0xB6, 0x7F, 0xCF, 0x92, 0x40, 0x00, 0x53},
     67108864u},
    // A card a little short of its nominal size: C_SIZE = 0*1024 + 0xF4*4 + 3 = 979,
    // C_SIZE_MULT = 0*2 + 1 = 1, READ_BL_LEN = 10 (byte 5 = 0x5A, byte 6 = 0xFC):
    // 980 * 8 * 1024 = 8,028,160 bytes.
    {"Mmc8MBWith1KBlocks",
     {0x48, 0x0E, 0x01, 0x2A, 0x0F, 0x5A, 0xFC, 0xF4, 0xD6, 0xFC, 0x80, 0x0F, 0x92, 0x40, 0x00, 0x3B},
     8028160u},
    // C_SIZE = 4095, C_SIZE_MULT = 7, READ_BL_LEN = 11: exactly 2^32 bytes, past what a
    // 32-bit card address reaches.
    {"FourGiBSaturates",
     {0x90, 0x0E, 0x01, 0x2A, 0x0F, 0xFB, 0x83, 0xFF, 0xC0, 0x03, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01},
     0xFFFFFFFFu},
    // The largest field values: 4096 * 512 * 32768 = 2^36 bytes.
    {"LargestFieldsSaturate",
     {0x90, 0x0E, 0x01, 0x2A, 0x0F, 0xFF, 0x03, 0xFF, 0xC0, 0x03, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01},
     0xFFFFFFFFu},
    // All fields zero: one unit of 4 * 1 = 4 bytes.
    {"ZeroFields",
     {0x8C, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xFC, 0x00, 0x3F, 0xFC, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
     4u},
};

class CsdCapacityTest : public ::testing::TestWithParam<CsdCase> {};

TEST_P(CsdCapacityTest, DecodesCapacityFromFields) {
  const auto& c = GetParam();
  EXPECT_EQ(DecodeCsdCapacity(c.csd), c.capacity);
}

INSTANTIATE_TEST_SUITE_P(Cards, CsdCapacityTest, ::testing::ValuesIn(kCsdCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(CsdCapacityTest, EachFieldBitCounts) {
  // Walk every bit of C_SIZE and C_SIZE_MULT from a 32 MiB base, so that an off-by-one in any
  // byte or bit position changes the result.
  const Csd base = kCsdCases[0].csd;
  for (uint32_t bit = 0; bit < 12; ++bit) {  // C_SIZE bit `bit` cleared
    Csd csd = base;
    const uint32_t csd_bit = 62 + bit;       // C_SIZE occupies CSD bits 73-62
    const size_t byte = 15 - csd_bit / 8;
    csd[byte] = static_cast<uint8_t>(csd[byte] ^ (1u << (csd_bit % 8)));
    const uint32_t c_size = 2047u ^ (1u << bit);
    EXPECT_EQ(DecodeCsdCapacity(csd), (c_size + 1) * 32u * 512u) << "C_SIZE bit " << bit;
  }
  for (uint32_t bit = 0; bit < 3; ++bit) {
    Csd csd = base;
    const uint32_t csd_bit = 47 + bit;       // C_SIZE_MULT occupies CSD bits 49-47
    const size_t byte = 15 - csd_bit / 8;
    csd[byte] = static_cast<uint8_t>(csd[byte] ^ (1u << (csd_bit % 8)));
    const uint32_t mult = 3u ^ (1u << bit);
    EXPECT_EQ(DecodeCsdCapacity(csd), 2048u * (1u << (mult + 2)) * 512u) << "C_SIZE_MULT bit " << bit;
  }
}

}  // namespace
}  // namespace cardlib
