/*
 * Checks where the editor's controls and drawing areas lie, then which pixels it paints there. The
 * layout tests work on computed rectangles alone, first for exact values at one font size, then
 * for fit at several. The paint tests read single pixels and count colours on the canvas of an
 * EditorRig, which has already painted once when a test body starts. Positions are taken from the
 * layout's anchors and origins, so the paint checks don't depend on the font.
 */
#include <gtest/gtest.h>

#include "patterneditor/tests/editor_fakes.hpp"

namespace pattern {
namespace {

using testing::EditorRig;

TEST(EditorLayout, DialogUnitsBecomePixelsAndAnchorsIncludeTheFrame) {
  EXPECT_EQ(BaseUnitsFromFont(347, 16).x, 7);
  EXPECT_EQ(BaseUnitsFromFont(312, 15).x, 6);
  const EditorLayout layout = ComputeEditorLayout({7, 16});
  EXPECT_EQ(layout.client_width, 604);
  EXPECT_EQ(layout.client_height, 470);
  EXPECT_EQ(layout.edit_anchor, (Point{51 + 3, 2 + 41}));
  // The grid starts 13 right of and 24 above the edit anchor: (54 + 13, 43 - 24).
  EXPECT_EQ(layout.GridOrigin(), (Point{67, 19}));
  EXPECT_EQ(layout.SlotOrigin(), (Point{93 + 3 + 12, 182 + 41 - 31}));
  EXPECT_EQ(layout.PreviewOrigin(), (Point{319 + 3 + 13, 2 + 41 - 24}));
  EXPECT_EQ(ControlRect(*FindControl(kIdSaveAndExit), {7, 16}), (Rect{467, 432, 579, 466}));
  // A zero frame drops the 3 and 41 added above, leaving an anchor of (44, 2) and a grid origin of
  // (57, -22). The negative y is expected here.
  EXPECT_EQ(ComputeEditorLayout({6, 13}, {0, 0}).GridOrigin(), (Point{44 + 13, 2 - 24}));
}

TEST(EditorLayout, DrawingAreasFitTheirFrames) {
  for (DialogBaseUnits measured : {DialogBaseUnits{6, 13}, DialogBaseUnits{6, 15}, DialogBaseUnits{7, 14},
                                   DialogBaseUnits{8, 18}}) {
    // Base units may be enlarged until the fixed-size pixel areas fit their frames, but they must
    // not shrink below the measured font.
    const DialogBaseUnits base = FitDrawingAreas(measured);
    EXPECT_GE(base.x, measured.x);
    EXPECT_GE(base.y, measured.y);
    const EditorLayout layout = ComputeEditorLayout(base);
    const Rect frame = ControlRect(*FindControl(kIdSlotFrame), base);
    const Point s = layout.SlotOrigin();
    EXPECT_GT(s.x, frame.left);
    EXPECT_LT(s.x + kSlotPanelWidth, frame.right) << base.x;
    EXPECT_GT(s.y, frame.top);
    EXPECT_LT(s.y + kSlotPanelHeight, frame.bottom) << base.y;
    const Rect exit = ControlRect(*FindControl(kIdExit), base);
    EXPECT_LT(s.y + kSlotPanelHeight, exit.top);
    const Rect edit = ControlRect(*FindControl(kIdEditFrame), base);
    const Point a = layout.edit_anchor;
    // The painted box around the edit grid spans 30 pixels above the anchor to 102 below it, and
    // its outline ends before 159 to the right. The paint test below probes the same limits.
    EXPECT_GE(a.y - 30, edit.top);
    EXPECT_LE(a.y + 102, edit.bottom);
    EXPECT_LT(a.x + 159, ControlRect(*FindControl(kIdRecord), base).left);
  }
}

class EditorPaintTest : public ::testing::Test {
 protected:
  EditorRig rig;
  Point g = rig.layout.GridOrigin();
  Point a = rig.layout.edit_anchor;
};

TEST_F(EditorPaintTest, BackgroundBoxesGridLinesAndCells) {
  // White box with a 2-pixel black outline, 5 pixels around the grid.
  EXPECT_EQ(rig.canvas.At(a.x + 7, a.y), kBlack);
  // The outline takes columns 7 and 8 from the anchor, so 6 is still dialog grey and 9 is already
  // white.
  EXPECT_EQ(rig.canvas.At(a.x + 8, a.y), kBlack);
  EXPECT_EQ(rig.canvas.At(a.x + 6, a.y), kDialogGrey);
  EXPECT_EQ(rig.canvas.At(a.x + 9, a.y), kWhite);
  EXPECT_EQ(rig.canvas.At(a.x + 158, a.y), kBlack);
  EXPECT_EQ(rig.canvas.At(a.x + 159, a.y), kDialogGrey);
  EXPECT_EQ(rig.canvas.At(a.x + 50, a.y - 30), kBlack);
  EXPECT_EQ(rig.canvas.At(a.x + 50, a.y + 102), kDialogGrey);

  // Grid lines cover the two pixels up to each boundary; cells fill what lies between.
  for (int k = 0; k <= 7; ++k) {
    EXPECT_EQ(rig.canvas.At(g.x + 20 * k - 1, g.y + 50), kGridLineGrey) << k;
    EXPECT_EQ(rig.canvas.At(g.x + 20 * k, g.y + 50), kGridLineGrey) << k;
  }
  for (int k = 0; k <= 6; ++k) EXPECT_EQ(rig.canvas.At(g.x + 50, g.y + 20 * k), kGridLineGrey) << k;
  const Rect cell = CellSquare(g, 2, 3);
  // Cells are 20 pixels apart and the lines take two of them, leaving 18. With g.x = 67, column 2
  // runs from 108 up to but not including 126, and both neighbours are line pixels.
  EXPECT_EQ(rig.canvas.Count(cell, kWhite), 18 * 18);
  // Only the press is sent: the cell must turn black before the button comes up.
  rig.editor.ButtonDown(MouseButton::Left, {cell.left + 3, cell.top + 3});
  EXPECT_EQ(rig.canvas.Count(cell, kBlack), 18 * 18);
  EXPECT_EQ(rig.canvas.At(cell.left - 1, cell.top), kGridLineGrey);
  EXPECT_EQ(rig.canvas.At(cell.right, cell.top), kGridLineGrey);

  // The preview box has the same shape and no grid lines.
  const Point pa = rig.layout.preview_anchor;
  EXPECT_EQ(rig.canvas.At(pa.x + 8, pa.y), kBlack);
  // Counting the whole inside as white proves there is no line anywhere in it, which single probes
  // could not.
  EXPECT_EQ(rig.canvas.Count({pa.x + 9, pa.y - 27, pa.x + 157, pa.y + 100}, kWhite), 148 * 127);

  // Slot boxes are white 70 x 60 with grey gaps.
  const Rect box = SlotBox(rig.layout.SlotOrigin(), 14);
  EXPECT_EQ(rig.canvas.Count(box, kWhite), 70 * 60);
  EXPECT_EQ(rig.canvas.At(box.left - 1, box.top), kDialogGrey);
}

TEST_F(EditorPaintTest, ThumbnailCellsAreTenPixelsWithoutGaps) {
  rig.RecordCells(5, {{0, 0}, {1, 0}});
  const Rect box = SlotBox(rig.layout.SlotOrigin(), 5);
  // Two cells of 10 x 10 make 200 black pixels; a grid line or gap between them would lower the
  // count.
  EXPECT_EQ(rig.canvas.Count({box.left, box.top, box.left + 20, box.top + 10}, kBlack), 200);
  EXPECT_EQ(rig.canvas.At(box.left + 20, box.top), kWhite);
  EXPECT_EQ(rig.canvas.At(box.left, box.top + 10), kWhite);
}

TEST_F(EditorPaintTest, PaintKeepsTheHighlightOfTheSelectedSlot) {
  rig.SelectSlot(2);
  const Rect box = SlotBox(rig.layout.SlotOrigin(), 2);
  // Wipes the highlight off the canvas, so the blue found afterwards can only come from Paint.
  rig.canvas.FillRect({0, 0, rig.canvas.width(), rig.canvas.height()}, kDialogGrey);
  rig.editor.Paint();
  EXPECT_EQ(rig.canvas.At(box.left - 2, box.top + 5), kHighlightBlue);
}

}  // namespace
}  // namespace pattern
