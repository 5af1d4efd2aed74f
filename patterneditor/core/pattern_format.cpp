/*
 * Translates one frame between grid cells and segment bytes with two lookup tables, and finds how
 * many slots count as frames. Packing starts from zeros and sets a bit for each cell that is on.
 */
#include "patterneditor/core/pattern_format.hpp"

namespace pattern {

SegmentBytes PackFrame(const CellGrid& grid) {
  SegmentBytes bytes{};
  for (size_t i = 0; i < grid.size(); ++i) {
    if (grid[i] == 0) continue;
    const BitPlace place = kCellToBit[i];
    bytes[place.byte] = static_cast<uint8_t>(bytes[place.byte] | (1u << place.bit));
  }
  return bytes;
}

UnpackedFrame UnpackFrame(std::span<const uint8_t, kSegmentByteCount> segments) {
  UnpackedFrame frame;
  for (size_t b = 0; b < kSegmentByteCount; ++b) {
    for (unsigned bit = 0; bit < 8; ++bit) {
      const CellPlace place = kBitToCell[b][bit];
      // Bits 3 and 7 are dropped here, so a frame of 0x88 bytes unpacks as empty.
      if (place.column < 0) continue;
      const bool on = (segments[b] >> bit) & 1u;
      frame.cells[CellIndex(place.column, place.row)] = on ? 1 : 0;
      frame.non_empty = frame.non_empty || on;
    }
  }
  return frame;
}

int CountFrames(std::span<const uint8_t, kMaxFrames> slot_flags) {
  // Searching from the end keeps gaps: slots 0 and 4 filled give 5.
  for (int k = kMaxFrames - 1; k >= 0; --k)
    if (slot_flags[static_cast<size_t>(k)] & kSlotNonEmpty) return k + 1;
  return 0;
}

}  // namespace pattern
