/*
 * Pins the packed frame layout in both directions: grids go through PackFrame to bytes and back
 * through UnpackFrame, and the two lookup tables are checked against each other. The corner cases
 * fix absolute positions, which the table test alone cannot do, since two tables that agree on a
 * wrong order would pass it. The last test covers the frame count taken from slot flags.
 */
#include <gtest/gtest.h>

#include "patterneditor/core/pattern_format.hpp"

namespace pattern {
namespace {

CellGrid OneCell(int c, int r) {
  CellGrid g{};
  g[CellIndex(c, r)] = 1;
  return g;
}

// Here value is the whole expected byte, not a bit number: 0x10 means bit 4 set and the other bits
// clear.
struct BitCorner {
  int column, row;
  size_t byte;
  uint8_t value;
};

class BitOrderTest : public ::testing::TestWithParam<BitCorner> {};

TEST_P(BitOrderTest, SingleCellLandsInItsByteAndBitAndBack) {
  const BitCorner corner = GetParam();
  const SegmentBytes bytes = PackFrame(OneCell(corner.column, corner.row));
  for (size_t b = 0; b < bytes.size(); ++b) EXPECT_EQ(bytes[b], b == corner.byte ? corner.value : 0) << "byte " << b;
  const UnpackedFrame back = UnpackFrame(bytes);
  EXPECT_TRUE(back.non_empty);
  EXPECT_EQ(back.cells, OneCell(corner.column, corner.row));
}

INSTANTIATE_TEST_SUITE_P(Corners, BitOrderTest,
                         ::testing::Values(BitCorner{0, 0, 3, 0x10}, BitCorner{4, 0, 6, 0x10},
                                           BitCorner{0, 5, 0, 0x01}, BitCorner{6, 3, 6, 0x04},
                                           BitCorner{3, 0, 0, 0x10}, BitCorner{6, 2, 4, 0x40},
                                           BitCorner{1, 1, 2, 0x20}, BitCorner{5, 4, 5, 0x02}));

TEST(BitOrder, TablesAreInverseAndCoverEveryCellOnce) {
  int carried = 0;
  for (size_t b = 0; b < kSegmentByteCount; ++b) {
    for (int bit = 0; bit < 8; ++bit) {
      const CellPlace place = kBitToCell[b][static_cast<size_t>(bit)];
      // Seven bytes hold 56 bits; without bits 3 and 7 of each, 42 remain for the 7 by 6 cells.
      if (bit == 3 || bit == 7) {
        EXPECT_EQ(place.column, -1);
        continue;
      }
      ASSERT_GE(place.column, 0);
      // Two bits naming the same cell would fail here, because a cell leads back to one bit.
      const BitPlace there = kCellToBit[CellIndex(place.column, place.row)];
      EXPECT_EQ(there.byte, b);
      EXPECT_EQ(there.bit, bit);
      ++carried;
    }
  }
  EXPECT_EQ(carried, kCellCount);
}

TEST(BitOrder, FullGridUsesOnlyCellBits) {
  CellGrid all{};
  all.fill(1);
  const SegmentBytes bytes = PackFrame(all);
  for (uint8_t b : bytes) EXPECT_EQ(b, 0x77);
  EXPECT_EQ(UnpackFrame(bytes).cells, all);
}

TEST(BitOrder, BitsThreeAndSevenUnpackAsEmpty) {
  const SegmentBytes bytes = {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88};
  const UnpackedFrame frame = UnpackFrame(bytes);
  EXPECT_FALSE(frame.non_empty);
  EXPECT_EQ(frame.cells, CellGrid{});
}

TEST(BitOrder, UnpackGivesOnlyZeroAndOne) {
  // Bits 3 and 7 are lost on the way: 0xFF and 0x7F come back as 0x77, and 0x08 as 0.
  const SegmentBytes bytes = {0xFF, 0x01, 0x70, 0x00, 0x7F, 0x08, 0x10};
  const UnpackedFrame frame = UnpackFrame(bytes);
  for (uint8_t cell : frame.cells) EXPECT_LE(cell, 1);
  SegmentBytes expected = bytes;
  for (auto& b : expected) b = static_cast<uint8_t>(b & 0x77);
  EXPECT_EQ(PackFrame(frame.cells), expected);
}

TEST(CountFrames, IsOnePastTheHighestNonEmptySlot) {
  SlotFlagBytes flags{};
  EXPECT_EQ(CountFrames(flags), 0);
  flags[0] = kSlotNonEmpty;
  flags[2] = kSlotNonEmpty;
  flags[5] = kSlotNonEmpty | kSlotModified;
  flags[9] = kSlotModified | kSlotSelected;  // modified and selected alone are no frame
  // Slot 5 is the highest non-empty one, so the gaps at 1, 3 and 4 still count.
  EXPECT_EQ(CountFrames(flags), 6);
  flags[14] = kSlotNonEmpty;
  EXPECT_EQ(CountFrames(flags), 15);
}

}  // namespace
}  // namespace pattern
