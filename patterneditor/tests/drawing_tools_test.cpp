/*
 * Drives the editor's drawing tools through button and pointer events and checks the edit grid,
 * the canvas pixels and the palette images. The fixture turns cell numbers into points, so the
 * tests speak in columns and rows. A test that selects no tool runs with the pen, which is the
 * initial one. Grid and screen are checked apart because a drag shows its result on the canvas
 * before the grid changes.
 */
#include <gtest/gtest.h>

#include "patterneditor/tests/editor_fakes.hpp"

namespace pattern {
namespace {

using testing::EditorRig;

class DrawingToolsTest : public ::testing::Test {
 protected:
  uint8_t CellAt(int c, int r) const { return rig.editor.tools().edit_grid()[CellIndex(c, r)]; }
  // Reads back one canvas pixel at the cell's point, so it tells what was painted and not what the
  // grid holds.
  Rgb SquareColour(int c, int r) const {
    const Point p = rig.CellPoint(c, r);
    return rig.canvas.At(p.x, p.y);
  }
  // Press, one movement straight to the target, release. final_flags adds modifiers or a second
  // button to that movement, on top of the flag of the pressed button.
  void Drag(MouseButton button, Cell from, Cell to, uint32_t final_flags = 0) {
    const uint32_t flags = button == MouseButton::Left ? kMouseLeft : kMouseRight;
    rig.editor.ButtonDown(button, rig.CellPoint(from.column, from.row));
    rig.editor.PointerMoved(rig.CellPoint(to.column, to.row), flags | final_flags);
    rig.editor.ButtonUp();
  }
  // A pen or eraser stroke over the cells of row r from column c0 to c1.
  void Stroke(MouseButton button, int r, int c0, int c1) {
    const uint32_t flags = button == MouseButton::Left ? kMouseLeft : kMouseRight;
    rig.editor.ButtonDown(button, rig.CellPoint(c0, r));
    // The first movement repeats the pressed cell, so a stroke from c0 to c1 sends one movement
    // for each cell of the run.
    for (int c = c0; c <= c1; ++c) rig.editor.PointerMoved(rig.CellPoint(c, r), flags);
    rig.editor.ButtonUp();
  }
  int OnCount() const {
    int n = 0;
    for (uint8_t cell : rig.editor.tools().edit_grid()) n += cell != 0;
    return n;
  }

  EditorRig rig;
};

// The left button turns a cell on and the right one turns it off; after ToggleColours the roles
// are swapped. The presses hit the same cell so that each one has to undo the one before.
TEST_F(DrawingToolsTest, PenButtonsAndColourReversal) {
  rig.editor.ButtonDown(MouseButton::Left, rig.CellPoint(3, 2));
  EXPECT_EQ(CellAt(3, 2), 1);
  EXPECT_EQ(SquareColour(3, 2), kBlack);
  rig.editor.ButtonDown(MouseButton::Right, rig.CellPoint(3, 2));
  EXPECT_EQ(CellAt(3, 2), 0);
  EXPECT_EQ(SquareColour(3, 2), kWhite);

  rig.editor.ToggleColours();
  EXPECT_EQ(rig.view.images[kPaletteColour], kImageColourReversed);
  rig.editor.ButtonDown(MouseButton::Right, rig.CellPoint(3, 2));
  EXPECT_EQ(CellAt(3, 2), 1);
  rig.editor.ButtonDown(MouseButton::Left, rig.CellPoint(3, 2));
  EXPECT_EQ(CellAt(3, 2), 0);
  rig.editor.ToggleColours();
  EXPECT_EQ(rig.view.images[kPaletteColour], kImageColour);
}

TEST_F(DrawingToolsTest, PenStrokeUndoTogglesBetweenBeforeAndAfter) {
  // Five cells drawn in one stroke count as a single step, so one Undo takes back all five.
  Stroke(MouseButton::Left, 1, 1, 5);
  const CellGrid after = rig.editor.tools().edit_grid();
  ASSERT_EQ(OnCount(), 5);

  rig.editor.Undo();
  EXPECT_EQ(OnCount(), 0);
  EXPECT_EQ(SquareColour(3, 1), kWhite);
  EXPECT_EQ(rig.view.images[kPaletteUndo], kImageUndoToggled);
  rig.editor.Undo();
  EXPECT_EQ(rig.editor.tools().edit_grid(), after);
  EXPECT_EQ(SquareColour(3, 1), kBlack);
  EXPECT_EQ(rig.view.images[kPaletteUndo], kImageUndo);
  // A third Undo leaves the undone state active, which the next press must then end.
  rig.editor.Undo();
  EXPECT_EQ(OnCount(), 0);

  // A new edit puts the normal image back and starts from the current grid.
  rig.editor.ButtonDown(MouseButton::Left, rig.CellPoint(0, 0));
  EXPECT_EQ(rig.view.images[kPaletteUndo], kImageUndo);
  EXPECT_FALSE(rig.editor.tools().undone());
}

// With no edit made yet there is still something to switch to: the grid stays empty, but the
// undone state is set.
TEST_F(DrawingToolsTest, UndoBeforeAnyEditGivesTheEmptyGrid) {
  rig.editor.Undo();
  EXPECT_EQ(OnCount(), 0);
  EXPECT_TRUE(rig.editor.tools().undone());
}

// The eraser takes its undo copy at each movement, unlike the pen. After erasing columns 1 to 5
// the last copy holds just column 5, so Undo brings back one cell and not five.
TEST_F(DrawingToolsTest, EraserSnapshotsEveryMovement) {
  Stroke(MouseButton::Left, 2, 1, 5);
  rig.editor.SelectTool(kToolEraser);
  Stroke(MouseButton::Left, 2, 1, 5);
  ASSERT_EQ(OnCount(), 0);
  rig.editor.Undo();
  EXPECT_EQ(OnCount(), 1);
  EXPECT_EQ(CellAt(5, 2), 1);
}

TEST_F(DrawingToolsTest, LineDragShowsTheCompositeAndAppliesOnRelease) {
  rig.editor.SelectTool(kToolLine);
  rig.editor.ButtonDown(MouseButton::Left, rig.CellPoint(0, 0));
  EXPECT_TRUE(rig.view.captured);
  rig.editor.PointerMoved(rig.CellPoint(6, 2), kMouseLeft);
  EXPECT_EQ(OnCount(), 0);  // the grid itself waits for the release
  // On a slope of 3 rows over 7 columns the rows advance by 8 pixels per step. Column 3 is at 24,
  // past the boundary at 20, so it shows in row 1 and its square in row 0 stays white.
  EXPECT_EQ(SquareColour(3, 1), kBlack);
  EXPECT_EQ(SquareColour(3, 0), kWhite);
  rig.editor.ButtonUp();
  EXPECT_FALSE(rig.view.captured);
  EXPECT_EQ(OnCount(), 7);
  for (Cell c : {Cell{0, 0}, Cell{1, 0}, Cell{2, 0}, Cell{3, 1}, Cell{4, 1}, Cell{5, 2}, Cell{6, 2}})
    EXPECT_EQ(CellAt(c.column, c.row), 1) << c.column << "," << c.row;
  // The overlay must be empty after the release, or a later drag could apply old cells again.
  EXPECT_EQ(rig.editor.tools().overlay(), CellGrid{});
}

// Fills the grid first, 7 x 6 = 42 cells, because a white line on an empty grid would show
// nothing. The line clears one row of 7 and leaves 35.
TEST_F(DrawingToolsTest, RightButtonLineDrawsWhite) {
  rig.editor.SelectTool(kToolRectangle);
  Drag(MouseButton::Left, {0, 0}, {6, 5});
  ASSERT_EQ(OnCount(), 42);
  rig.editor.SelectTool(kToolLine);
  Drag(MouseButton::Right, {0, 3}, {6, 3});
  EXPECT_EQ(OnCount(), 35);
  for (int c = 0; c < kColumns; ++c) EXPECT_EQ(CellAt(c, 3), 0);
  EXPECT_EQ(SquareColour(2, 3), kWhite);
}

// The first movement computes a 2 x 2 overlay. The four that follow carry Shift, Control, both
// buttons or no button and are ignored, so the release applies 4 cells and (3, 3) stays off.
TEST_F(DrawingToolsTest, ModifierOrSecondButtonLeavesTheOverlayAsLastComputed) {
  rig.editor.SelectTool(kToolRectangle);
  rig.editor.ButtonDown(MouseButton::Left, rig.CellPoint(1, 1));
  rig.editor.PointerMoved(rig.CellPoint(2, 2), kMouseLeft);
  rig.editor.PointerMoved(rig.CellPoint(5, 5), kMouseLeft | kMouseShift);
  rig.editor.PointerMoved(rig.CellPoint(5, 5), kMouseLeft | kMouseControl);
  rig.editor.PointerMoved(rig.CellPoint(5, 5), kMouseLeft | kMouseRight);
  rig.editor.PointerMoved(rig.CellPoint(5, 5), 0);
  rig.editor.ButtonUp();
  EXPECT_EQ(OnCount(), 4);
  EXPECT_EQ(CellAt(2, 2), 1);
  EXPECT_EQ(CellAt(3, 3), 0);
}

// The overlay is computed on movement, so a press alone has nothing to apply on release, not even
// the pressed cell.
TEST_F(DrawingToolsTest, PressAndReleaseWithoutMovementChangesNothing) {
  rig.editor.SelectTool(kToolLine);
  rig.Click(rig.CellPoint(2, 2));
  EXPECT_EQ(OnCount(), 0);
  EXPECT_FALSE(rig.editor.tools().dragging());
}

TEST_F(DrawingToolsTest, LineOrRectanglePressOutsideTheGridStartsNoDrag) {
  rig.editor.SelectTool(kToolLine);
  const Point g = rig.layout.GridOrigin();
  // Five pixels left of the grid but level with it, so x alone makes the press fall outside. The
  // mouse must not be captured either.
  rig.editor.ButtonDown(MouseButton::Right, {g.x - 5, g.y + 10});
  EXPECT_FALSE(rig.editor.tools().dragging());
  EXPECT_EQ(rig.view.captures, 0);
}

TEST_F(DrawingToolsTest, ToolButtonsSwapImagesAndKeepTheFlagBits) {
  rig.view.image_loads.clear();
  // The pen is already selected, so choosing it again must load no image.
  rig.editor.SelectTool(kToolPen);
  EXPECT_TRUE(rig.view.image_loads.empty());

  // Sets both flag bits first, so that the tool change below can show it replaces the tool bits
  // alone.
  rig.editor.ToggleColours();
  rig.editor.Undo();
  rig.view.image_loads.clear();
  rig.editor.SelectTool(kToolLine);
  // The order counts: the old tool's button goes back to normal before the new one is shown as
  // selected.
  EXPECT_EQ(rig.view.image_loads, (std::vector<std::pair<int, int>>{{kPalettePen, kImagePen},
                                                                    {kPaletteLine, kImageLineSelected}}));
  EXPECT_EQ(rig.editor.tools().tool_state(), kToolLine | kToolColoursReversed | kToolUndoToggled);
  rig.editor.SelectTool(kToolEraser);
  EXPECT_EQ(rig.view.images[kPaletteLine], kImageLine);
  EXPECT_EQ(rig.view.images[kPaletteEraser], kImageEraserSelected);
  EXPECT_EQ(rig.editor.tools().tool(), kToolEraser);
}

TEST_F(DrawingToolsTest, PaletteOpensWithTheInitialImages) {
  rig.editor.tools().LoadPaletteImages();
  // Compares the whole map, so a missing image and an extra one both fail.
  EXPECT_EQ(rig.view.images, (std::map<int, int>{{kPaletteUndo, kImageUndo},
                                                 {kPalettePen, kImagePenSelected},
                                                 {kPaletteEraser, kImageEraser},
                                                 {kPaletteColour, kImageColour},
                                                 {kPaletteLine, kImageLine},
                                                 {kPaletteRectangle, kImageRectangle}}));
}

}  // namespace
}  // namespace pattern
