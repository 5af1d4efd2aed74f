/*
 * Checks how window points become grid cells, and how a press point and a pointer position become
 * the run of cells for a line or a filled rectangle. Points are built from one shared origin and a
 * cell pitch of 20 pixels, so the grid spans 140 by 120. Resulting grids are turned into sets of
 * column and row pairs, which makes the comparison independent of drawing order and lets a failure
 * show the cells themselves.
 */
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "patterneditor/core/tool_geometry.hpp"

namespace pattern {
namespace {

// Not a multiple of 20 in either direction, so code that forgets to subtract the origin gives
// wrong cells.
constexpr Point kOrigin{67, 19};

// Ten pixels in from the cell's corner, well away from the boundaries that have tests of their
// own. Centre(6, 2) is (197, 69).
Point Centre(int c, int r) { return {kOrigin.x + 20 * c + 10, kOrigin.y + 20 * r + 10}; }

std::set<std::pair<int, int>> CellsOf(const CellGrid& grid) {
  std::set<std::pair<int, int>> cells;
  for (int c = 0; c < kColumns; ++c)
    for (int r = 0; r < kRows; ++r)
      if (grid[CellIndex(c, r)]) cells.insert({c, r});
  return cells;
}

// Both ends are included, and the smaller column and row must come first; otherwise the set is
// empty.
std::set<std::pair<int, int>> Block(int c0, int r0, int c1, int r1) {
  std::set<std::pair<int, int>> cells;
  for (int c = c0; c <= c1; ++c)
    for (int r = r0; r <= r1; ++r) cells.insert({c, r});
  return cells;
}

TEST(CellUnderPoint, BordersAndBoundaries) {
  EXPECT_EQ(CellUnderPoint(kOrigin, kOrigin), (Cell{0, 0}));
  // Offset 140 divided by 20 would give column 7; the far border is counted as part of the last
  // cell instead. One pixel further, at 141 or 121, there is no cell.
  EXPECT_EQ(CellUnderPoint(kOrigin, {kOrigin.x + 140, kOrigin.y + 120}), (Cell{6, 5}));  // far borders
  EXPECT_EQ(CellUnderPoint(kOrigin, {kOrigin.x + 20, kOrigin.y + 19}), (Cell{1, 0}));   // inner boundary
  EXPECT_EQ(CellUnderPoint(kOrigin, {kOrigin.x + 19, kOrigin.y + 40}), (Cell{0, 2}));
  EXPECT_FALSE(CellUnderPoint(kOrigin, {kOrigin.x - 1, kOrigin.y}));
  EXPECT_FALSE(CellUnderPoint(kOrigin, {kOrigin.x, kOrigin.y + 121}));
  EXPECT_FALSE(CellUnderPoint(kOrigin, {kOrigin.x + 141, kOrigin.y + 5}));
}

// Unlike CellUnderPoint, these give a number for a point outside: -1 before the grid and the last
// index beyond it, so a drag that leaves the grid can still be clipped.
TEST(CellUnderPoint, OutsideCountsAsColumnMinusOneOrLast) {
  EXPECT_EQ(ColumnAt(kOrigin, kOrigin.x - 30), -1);
  EXPECT_EQ(ColumnAt(kOrigin, kOrigin.x + 500), 6);
  EXPECT_EQ(RowAt(kOrigin, kOrigin.y - 1), -1);
  EXPECT_EQ(RowAt(kOrigin, kOrigin.y + 119), 5);
}

TEST(DragRun, LineFromTopLeftToColumnSixRowTwo) {
  const CellGrid run = DragRun(DragShape::Line, kOrigin, Centre(0, 0), Centre(6, 2));
  // Seven columns share three rows unevenly: three cells in row 0, two in row 1 and two in row 2.
  EXPECT_EQ(CellsOf(run), (std::set<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {3, 1}, {4, 1}, {5, 2}, {6, 2}}));
}

TEST(DragRun, SameLineDrawnBackwardsCoversTheMirroredRun) {
  // From (6, 2) up and left to (0, 0): the run starts at the far edges of the start cell.
  const CellGrid run = DragRun(DragShape::Line, kOrigin, Centre(6, 2), Centre(0, 0));
  // This is the forward run turned by half a turn, not the same cells: column 2 is now in row 1
  // and column 4 in row 2.
  EXPECT_EQ(CellsOf(run), (std::set<std::pair<int, int>>{{6, 2}, {5, 2}, {4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}));
}

struct StraightCase {
  const char* name;
  Point press, pointer;
  std::set<std::pair<int, int>> cells;
};

class StraightLineTest : public ::testing::TestWithParam<StraightCase> {};

// The left and right cases expect the same block, as a straight run must not depend on its
// direction. Pointers beyond an edge still fill up to the last cell on that side.
TEST_P(StraightLineTest, CoversEveryCellOfTheRun) {
  const auto& c = GetParam();
  EXPECT_EQ(CellsOf(DragRun(DragShape::Line, kOrigin, c.press, c.pointer)), c.cells) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Directions, StraightLineTest,
    ::testing::Values(StraightCase{"right", Centre(1, 3), Centre(5, 3), Block(1, 3, 5, 3)},
                      StraightCase{"left", Centre(5, 3), Centre(1, 3), Block(1, 3, 5, 3)},
                      StraightCase{"down", Centre(2, 0), Centre(2, 5), Block(2, 0, 2, 5)},
                      StraightCase{"up", Centre(2, 5), Centre(2, 1), Block(2, 1, 2, 5)},
                      StraightCase{"beyond right edge", Centre(3, 1), {kOrigin.x + 400, Centre(3, 1).y},
                                   Block(3, 1, 6, 1)},
                      StraightCase{"beyond left edge", Centre(3, 1), {kOrigin.x - 60, Centre(3, 1).y},
                                   Block(0, 1, 3, 1)},
                      StraightCase{"beyond top edge", Centre(4, 2), {Centre(4, 2).x, kOrigin.y - 80},
                                   Block(4, 0, 4, 2)},
                      StraightCase{"single cell", Centre(4, 4), Centre(4, 4), Block(4, 4, 4, 4)}),
    [](const auto& param_info) {
      // Test names may hold just letters, digits and underscores, so "beyond right edge" becomes
      // "beyond_right_edge".
      std::string name = param_info.param.name;
      for (char& ch : name)
        if (ch == ' ') ch = '_';
      return name;
    });

TEST(DragRun, RectangleUpAndLeftFillsEveryCellBetween) {
  const CellGrid run = DragRun(DragShape::FilledRectangle, kOrigin, Centre(5, 4), Centre(1, 1));
  EXPECT_EQ(CellsOf(run), Block(1, 1, 5, 4));
  EXPECT_EQ(CellsOf(run).size(), 20u);
}

TEST(DragRun, RectangleInEveryDirection) {
  EXPECT_EQ(CellsOf(DragRun(DragShape::FilledRectangle, kOrigin, Centre(1, 1), Centre(5, 4))), Block(1, 1, 5, 4));
  EXPECT_EQ(CellsOf(DragRun(DragShape::FilledRectangle, kOrigin, Centre(5, 1), Centre(1, 4))), Block(1, 1, 5, 4));
  EXPECT_EQ(CellsOf(DragRun(DragShape::FilledRectangle, kOrigin, Centre(1, 4), Centre(5, 1))), Block(1, 1, 5, 4));
}

TEST(DragRun, RectangleClippedAtTheGrid) {
  // The pointer lies outside on both axes, and each is clipped by itself, leaving the 3 by 3
  // corner block.
  EXPECT_EQ(CellsOf(DragRun(DragShape::FilledRectangle, kOrigin, Centre(2, 2), {kOrigin.x - 50, kOrigin.y - 50})),
            Block(0, 0, 2, 2));
  EXPECT_EQ(CellsOf(DragRun(DragShape::FilledRectangle, kOrigin, Centre(4, 3), {kOrigin.x + 900, kOrigin.y + 900})),
            Block(4, 3, 6, 5));
}

TEST(DragRun, SamplePointsOnABoundaryCountForTheInnerCell) {
  // Pressed exactly on the boundary between columns 2 and 3, which belongs to column 3.
  const Point press{kOrigin.x + 60, kOrigin.y + 10};
  // Offset 60 is the first pixel of column 3, so column 3 is in the run whichever way the drag
  // goes, and column 2 just when it goes left.
  EXPECT_EQ(CellsOf(DragRun(DragShape::Line, kOrigin, press, Centre(5, 0))), Block(3, 0, 5, 0));
  EXPECT_EQ(CellsOf(DragRun(DragShape::Line, kOrigin, press, Centre(1, 0))), Block(1, 0, 3, 0));
}

TEST(CellSquare, EighteenPixelsInsideTheGridLines) {
  // The square starts one pixel after the grid line: 67 + 1 = 68, and 68 + 18 = 86. For column 6
  // the line is at offset 120, hence 121 to 139.
  EXPECT_EQ(CellSquare(kOrigin, 0, 0), (Rect{68, 20, 86, 38}));
  EXPECT_EQ(CellSquare(kOrigin, 6, 5), (Rect{67 + 121, 19 + 101, 67 + 139, 19 + 119}));
}

}  // namespace
}  // namespace pattern
