/*
 * Maps pixels to cells by counting the grid boundaries at or before a coordinate, and maps cells
 * back to the squares that show them. DragRun builds on the same count: it turns press and pointer
 * into cell spans, walks pixel points between them and marks the cell under each point.
 */
#include "patterneditor/core/tool_geometry.hpp"

#include <algorithm>

namespace pattern {

namespace {
int BoundariesAtOrBefore(int origin, int v, int last_k) {
  int count = 0;
  for (int k = 0; k <= last_k; ++k)
    if (origin + kCellPitch * k <= v) ++count;
  return count;
}
}  // namespace

bool InsideGrid(Point origin, Point p) {
  return origin.x <= p.x && p.x <= origin.x + kGridWidth && origin.y <= p.y && p.y <= origin.y + kGridHeight;
}

int ColumnAt(Point origin, int x) { return BoundariesAtOrBefore(origin.x, x, kColumns - 1) - 1; }
int RowAt(Point origin, int y) { return BoundariesAtOrBefore(origin.y, y, kRows - 1) - 1; }

// InsideGrid rules out the -1 results, and a point on the right border still gives column 6
// because the count stops at the last column.
std::optional<Cell> CellUnderPoint(Point origin, Point p) {
  if (!InsideGrid(origin, p)) return std::nullopt;
  return Cell{ColumnAt(origin, p.x), RowAt(origin, p.y)};
}

CellGrid DragRun(DragShape shape, Point origin, Point press, Point pointer) {
  CellGrid overlay{};
  const bool right = pointer.x >= press.x;
  const bool down = pointer.y >= press.y;
  const int c0 = ColumnAt(origin, press.x), r0 = RowAt(origin, press.y);
  const int c1 = ColumnAt(origin, pointer.x), r1 = RowAt(origin, pointer.y);

  // A leftward run starts at the right edge of the pressed cell: column 2 with origin 0 gives 60,
  // and mark looks at 59 to land in column 2 again.
  const int sx = right ? origin.x + kCellPitch * c0 : origin.x + kCellPitch * (c0 + 1);
  const int w = right ? c1 - c0 + 1 : c0 - c1 + 1;
  const int sy = down ? origin.y + kCellPitch * r0 : origin.y + kCellPitch * (r0 + 1);
  const int h = down ? r1 - r0 + 1 : r0 - r1 + 1;
  const int step_x = right ? 1 : -1, step_y = down ? 1 : -1;

  auto mark = [&](int x, int y) {
    if (!InsideGrid(origin, {x, y})) return;
    // A pointer left of the grid makes a leftward run reach the border itself, where x - 1 gives
    // column -1; the clamp turns that into column 0.
    const int column = std::max(ColumnAt(origin, right ? x : x - 1), 0);
    const int row = std::max(RowAt(origin, down ? y : y - 1), 0);
    overlay[CellIndex(column, row)] = 1;
  };

  if (shape == DragShape::Line) {
    // Both spans are at least 1, so n is never 0. For 7 by 3 cells px is 20 and py is 60 / 7 = 8,
    // which gives rows 0, 0, 0, 1, 1, 2, 2.
    const int n = std::max(w, h);
    const int px = kCellPitch * w / n, py = kCellPitch * h / n;
    for (int i = 0; i < n; ++i) mark(sx + step_x * i * px, sy + step_y * i * py);
  } else {
    for (int i = 0; i < w; ++i)
      for (int j = 0; j < h; ++j) mark(sx + step_x * kCellPitch * i, sy + step_y * kCellPitch * j);
  }
  return overlay;
}

Rect CellSquare(Point origin, int column, int row) {
  const int left = origin.x + kCellPitch * column + 1, top = origin.y + kCellPitch * row + 1;
  return {left, top, left + 18, top + 18};
}

}  // namespace pattern
