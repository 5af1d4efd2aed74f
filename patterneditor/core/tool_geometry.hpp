#pragma once
// How pointer positions become cells: the cell under a point and the run of cells a line or
// filled rectangle covers while it is dragged. All coordinates are client pixels.
#include <optional>

#include "patterneditor/core/canvas.hpp"
#include "patterneditor/core/cell_grid.hpp"

namespace pattern {

inline constexpr int kCellPitch = 20;  // pixels from one grid boundary to the next
inline constexpr int kGridWidth = kCellPitch * kColumns;
inline constexpr int kGridHeight = kCellPitch * kRows;

struct Cell {
  int column = 0;
  int row = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// Both borders included.
bool InsideGrid(Point origin, Point p);

// Number of column boundaries (k = 0 to 6) at or left of x, minus 1: -1 left of the grid,
// 6 on or right of its last inner boundary.
int ColumnAt(Point origin, int x);
// The same with the row boundaries k = 0 to 5.
int RowAt(Point origin, int y);

// The cell under a point inside the grid rectangle; nothing outside it.
std::optional<Cell> CellUnderPoint(Point origin, Point p);

enum class DragShape { Line, FilledRectangle };

// The cells a drag from `press` (inside the grid) to `pointer` covers, marked 1 in the grid.
CellGrid DragRun(DragShape shape, Point origin, Point press, Point pointer);

// The 18 x 18 square that shows a cell of a 20-pixel grid at `origin`.
Rect CellSquare(Point origin, int column, int row);

}  // namespace pattern
