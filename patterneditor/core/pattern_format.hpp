#pragma once
// The character pattern file: 128 bytes, frame count in byte 0, then 15 frames of 7 segment
// bytes and one reserved byte, the cells in the watch's own bit order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "patterneditor/core/cell_grid.hpp"

namespace pattern {

inline constexpr size_t kPatternFileSize = 128;
inline constexpr int kMaxFrames = 15;
inline constexpr size_t kHeaderSize = 8;
inline constexpr size_t kFrameStride = 8;
inline constexpr size_t kSegmentByteCount = 7;

using PatternFileImage = std::array<uint8_t, kPatternFileSize>;
using SegmentBytes = std::array<uint8_t, kSegmentByteCount>;
static_assert(kHeaderSize + kMaxFrames * kFrameStride == kPatternFileSize);

constexpr size_t FrameOffset(int frame) { return kHeaderSize + kFrameStride * static_cast<size_t>(frame); }
static_assert(FrameOffset(14) == 120);

// Where a cell lives in the segment bytes.
struct BitPlace {
  uint8_t bit;
  uint8_t byte;
};
// Which cell a segment bit carries; column -1 for bits 3 and 7, which carry none.
struct CellPlace {
  int8_t column;
  int8_t row;
};

namespace detail {
// Upper half (rows 0 to 2): byte b holds column kUpperColumn[b]; lower half: byte b = column b.
inline constexpr std::array<int, 7> kUpperColumn = {3, 2, 1, 0, 6, 5, 4};

constexpr std::array<BitPlace, kCellCount> MakeCellToBit() {
  std::array<BitPlace, kCellCount> table{};
  for (int c = 0; c < kColumns; ++c) {
    for (int r = 0; r < kRows; ++r) {
      BitPlace place{};
      if (r < 3) {
        int byte = 0;
        while (kUpperColumn[static_cast<size_t>(byte)] != c) ++byte;
        place = {static_cast<uint8_t>(4 + r), static_cast<uint8_t>(byte)};
      } else {
        place = {static_cast<uint8_t>(5 - r), static_cast<uint8_t>(c)};
      }
      table[CellIndex(c, r)] = place;
    }
  }
  return table;
}

constexpr std::array<std::array<CellPlace, 8>, kSegmentByteCount> MakeBitToCell(
    const std::array<BitPlace, kCellCount>& forward) {
  std::array<std::array<CellPlace, 8>, kSegmentByteCount> table{};
  for (auto& byte : table)
    for (auto& bit : byte) bit = {-1, -1};
  for (int c = 0; c < kColumns; ++c)
    for (int r = 0; r < kRows; ++r) {
      const BitPlace p = forward[CellIndex(c, r)];
      table[p.byte][p.bit] = {static_cast<int8_t>(c), static_cast<int8_t>(r)};
    }
  return table;
}
}  // namespace detail

// The one pair of tables both directions of the translation use.
inline constexpr std::array<BitPlace, kCellCount> kCellToBit = detail::MakeCellToBit();
inline constexpr std::array<std::array<CellPlace, 8>, kSegmentByteCount> kBitToCell =
    detail::MakeBitToCell(kCellToBit);

static_assert(kCellToBit[CellIndex(0, 0)].byte == 3 && kCellToBit[CellIndex(0, 0)].bit == 4);
static_assert(kCellToBit[CellIndex(4, 0)].byte == 6 && kCellToBit[CellIndex(4, 0)].bit == 4);
static_assert(kCellToBit[CellIndex(0, 5)].byte == 0 && kCellToBit[CellIndex(0, 5)].bit == 0);
static_assert(kCellToBit[CellIndex(6, 3)].byte == 6 && kCellToBit[CellIndex(6, 3)].bit == 2);
static_assert(kBitToCell[0][3].column == -1 && kBitToCell[6][7].column == -1);

SegmentBytes PackFrame(const CellGrid& grid);

struct UnpackedFrame {
  CellGrid cells{};
  bool non_empty = false;
};
UnpackedFrame UnpackFrame(std::span<const uint8_t, kSegmentByteCount> segments);

// Bits of a slot's flag byte.
inline constexpr uint8_t kSlotNonEmpty = 0x01;
inline constexpr uint8_t kSlotModified = 0x02;
inline constexpr uint8_t kSlotSelected = 0x04;

using SlotFlagBytes = std::array<uint8_t, kMaxFrames>;

// 1 + the highest index of a non-empty slot, or 0 when every slot is empty.
int CountFrames(std::span<const uint8_t, kMaxFrames> slot_flags);

}  // namespace pattern
