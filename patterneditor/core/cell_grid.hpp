#pragma once
// One frame of a character pattern as the editor holds it: 7 columns by 6 rows of on/off
// cells, column-major, so the cell of column c and row r is element 6*c + r.
#include <array>
#include <cstddef>
#include <cstdint>

namespace pattern {

inline constexpr int kColumns = 7;
inline constexpr int kRows = 6;
inline constexpr int kCellCount = kColumns * kRows;

using CellGrid = std::array<uint8_t, kCellCount>;
static_assert(sizeof(CellGrid) == 42);

constexpr size_t CellIndex(int column, int row) { return static_cast<size_t>(kRows * column + row); }

// True when at least one cell holds exactly 1.
constexpr bool AnyCellOn(const CellGrid& grid) {
  for (uint8_t cell : grid)
    if (cell == 1) return true;
  return false;
}

}  // namespace pattern
