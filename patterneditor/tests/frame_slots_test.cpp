/*
 * Follows frames from the edit grid into the 15 slots, onto the thumbnails and through the preview
 * animation. RecordCells clicks cells, selects a slot and records it; the tests then compare the
 * slot's flags and cells with the colours on the canvas. The preview moves only when a test calls
 * TimerTick, so each frame can be inspected in between. Its length is one more than the highest
 * non-empty slot, which is why recording and deleting also change a running preview.
 */
#include <gtest/gtest.h>

#include "patterneditor/tests/editor_fakes.hpp"

namespace pattern {
namespace {

using testing::EditorRig;

class FrameSlotsTest : public ::testing::Test {
 protected:
  // Colour of preview cell (c, r) on the canvas.
  Rgb PreviewCell(int c, int r) const {
    // Samples well inside the cell, clear of its edges.
    const Rect sq = CellSquare(rig.layout.PreviewOrigin(), c, r);
    return rig.canvas.At(sq.left + 5, sq.top + 5);
  }
  Rgb SlotCell(int k, int c, int r) const {
    const Rect box = SlotBox(rig.layout.SlotOrigin(), k);
    return rig.canvas.At(box.left + 10 * c + 5, box.top + 10 * r + 5);
  }
  EditorRig rig;
};

TEST_F(FrameSlotsTest, WithoutSelectionRecordRedoAndDeleteDoNothing) {
  rig.Click(rig.CellPoint(1, 1));
  rig.editor.Record();
  rig.editor.Delete();
  rig.editor.Redo();
  for (int k = 0; k < kMaxFrames; ++k) EXPECT_EQ(rig.editor.slots().flags(k), 0);
  // The drawn cell must survive as well: Redo without a selected slot may not clear the edit grid.
  EXPECT_EQ(rig.editor.tools().edit_grid()[CellIndex(1, 1)], 1);
  EXPECT_EQ(rig.editor.slots().selected(), kNoSlot);
}

TEST_F(FrameSlotsTest, RecordDrawsTheThumbnailAndMarksTheSlot) {
  rig.RecordCells(3, {{0, 0}, {6, 5}});
  EXPECT_EQ(rig.editor.slots().flags(3), kSlotNonEmpty | kSlotModified | kSlotSelected);
  EXPECT_EQ(SlotCell(3, 0, 0), kBlack);
  EXPECT_EQ(SlotCell(3, 6, 5), kBlack);
  EXPECT_EQ(SlotCell(3, 3, 3), kWhite);
  // Slot 3 is the highest in use, so slots 0 to 2 count as blank frames before it.
  EXPECT_EQ(rig.editor.preview().frame_count(), 4);

  // Recording an empty grid leaves the slot empty and unmarked.
  rig.RecordCells(8, {});
  EXPECT_EQ(rig.editor.slots().flags(8), kSlotSelected);
}

TEST_F(FrameSlotsTest, ARepaintNeverMarksASlotModified) {
  rig.RecordCells(0, {{2, 2}});
  // Clears the mark left by recording, so a mark found after Paint could only come from the
  // repaint.
  rig.editor.slots().ClearModified();
  rig.editor.Paint();
  EXPECT_FALSE(rig.editor.slots().AnyModified());
  EXPECT_TRUE(rig.editor.slots().non_empty(0));
  EXPECT_EQ(SlotCell(0, 2, 2), kBlack);
}

TEST_F(FrameSlotsTest, SelectionHighlightMovesAndClicksBetweenBoxesSelectNothing) {
  const Point s = rig.layout.SlotOrigin();
  rig.SelectSlot(6);
  const Rect box6 = SlotBox(s, 6);
  EXPECT_EQ(rig.editor.slots().selected(), 6);
  EXPECT_EQ(rig.editor.slots().highlight(), box6);
  // The highlight is three pixels wide outside the box: left - 3 to left - 1, and right to right +
  // 2.
  EXPECT_EQ(rig.canvas.At(box6.left - 3, box6.top + 20), kHighlightBlue);
  EXPECT_EQ(rig.canvas.At(box6.right + 2, box6.top + 20), kHighlightBlue);
  EXPECT_EQ(rig.canvas.At(box6.left + 20, box6.bottom + 1), kHighlightBlue);

  // Between boxes 6 and 7, and between the rows.
  rig.Click({box6.right + 5, box6.top + 10});
  rig.Click({box6.left + 10, box6.bottom + 6});
  EXPECT_EQ(rig.editor.slots().selected(), 6);

  // Box edges belong to the box.
  rig.Click({s.x + 82 * 2, s.y + 72 * 2 + 60});
  EXPECT_EQ(rig.editor.slots().selected(), 12);
  EXPECT_EQ(rig.canvas.At(box6.left - 3, box6.top + 20), kDialogGrey);
  // Being selected and left again changes no other flag.
  EXPECT_EQ(rig.editor.slots().flags(6), 0);
  EXPECT_EQ(rig.editor.slots().flags(12), kSlotSelected);

  // Clicking the selected box again draws nothing.
  rig.canvas.FillRect({0, 0, rig.canvas.width(), rig.canvas.height()}, kWhite);
  rig.SelectSlot(12);
  EXPECT_EQ(rig.canvas.Count({0, 0, rig.canvas.width(), rig.canvas.height()}, kHighlightBlue), 0);
}

TEST_F(FrameSlotsTest, ClicksOutsideThePanelAreIgnored) {
  const Point s = rig.layout.SlotOrigin();
  rig.Click({s.x - 1, s.y + 5});
  // The panel's far edges are 4 * 82 + 70 = 398 and 2 * 72 + 60 = 204, so 399 and 205 are the
  // first positions outside.
  rig.Click({s.x + 399, s.y + 5});
  rig.Click({s.x + 5, s.y + 205});
  EXPECT_EQ(rig.editor.slots().selected(), kNoSlot);
}

TEST_F(FrameSlotsTest, RedoCopiesTheSlotOrClearsForAnEmptyOne) {
  rig.RecordCells(1, {{4, 4}});
  // Empties the edit grid behind the editor's back, so the cell can only return from slot 1.
  rig.editor.tools().edit_grid() = {};
  rig.editor.Redo();
  EXPECT_EQ(rig.editor.tools().edit_grid()[CellIndex(4, 4)], 1);
  const Point p = rig.CellPoint(4, 4);
  EXPECT_EQ(rig.canvas.At(p.x, p.y), kBlack);

  rig.SelectSlot(2);
  rig.editor.Redo();
  // Redo on an empty slot is not ignored: it empties the grid and repaints it.
  EXPECT_EQ(rig.editor.tools().edit_grid(), CellGrid{});
  EXPECT_EQ(rig.canvas.At(p.x, p.y), kWhite);
}

TEST_F(FrameSlotsTest, PreviewPlaysBlankFramesUpToTheLastRecordedOne) {
  rig.RecordCells(7, {{3, 3}});
  EXPECT_EQ(rig.editor.preview().frame_count(), 8);
  rig.editor.StartPreview();
  ASSERT_EQ(rig.timers.started, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 62}}));
  for (int round = 0; round < 2; ++round) {
    for (int tick = 0; tick < 8; ++tick) {
      rig.editor.TimerTick();
      // A tick draws the current frame and then steps on, so tick 7 shows slot 7. The second round
      // proves that the index returned to 0.
      EXPECT_EQ(PreviewCell(3, 3), tick == 7 ? kBlack : kWhite) << "round " << round << " tick " << tick;
    }
  }
  rig.editor.StartPreview();  // running: nothing new
  EXPECT_EQ(rig.timers.started.size(), 1u);
  rig.editor.StopPreview();
  EXPECT_EQ(rig.timers.killed, std::vector<uint32_t>{1});
  EXPECT_FALSE(rig.editor.preview().running());
  EXPECT_EQ(rig.editor.preview().frame_index(), 0);
}

TEST_F(FrameSlotsTest, PreviewWithoutFramesStartsNoTimer) {
  rig.editor.StartPreview();
  EXPECT_TRUE(rig.timers.started.empty());
}

TEST_F(FrameSlotsTest, PreviewClearsTheCellsOfEmptySlotsBeforeItStarts) {
  // Writing the cells directly leaves the non-empty flag unset. Slot 1 then makes the preview two
  // frames long, so slot 0 is played as a blank one and its stale cell would show.
  rig.editor.slots().grid(0)[CellIndex(1, 1)] = 1;  // stale cells of an empty slot
  rig.RecordCells(1, {{2, 2}});
  rig.editor.StartPreview();
  EXPECT_EQ(rig.editor.slots().grid(0), CellGrid{});
  rig.editor.TimerTick();
  EXPECT_EQ(PreviewCell(1, 1), kWhite);
}

TEST_F(FrameSlotsTest, AFrameRecordedPastTheEndJoinsAtTheNextWrap) {
  rig.RecordCells(0, {{0, 0}});
  rig.editor.StartPreview();
  // With one frame the index is back at 0 after this tick. Recording slot 2 raises the count to 3,
  // and the next ticks play 0, 1 and 2.
  rig.editor.TimerTick();  // frame 0, wraps
  rig.RecordCells(2, {{6, 5}});
  rig.editor.TimerTick();  // frame 0
  rig.editor.TimerTick();  // frame 1, blank
  EXPECT_EQ(PreviewCell(0, 0), kWhite);
  rig.editor.TimerTick();  // frame 2
  EXPECT_EQ(PreviewCell(6, 5), kBlack);
  EXPECT_EQ(rig.editor.preview().frame_index(), 0);
}

TEST_F(FrameSlotsTest, DeletingTheLastFrameStopsThePreviewAndClearsItsBox) {
  rig.RecordCells(4, {{1, 2}});
  rig.Click(rig.CellPoint(5, 5));  // the edit grid now differs from the slot
  rig.editor.StartPreview();
  // Five ticks play frames 0 to 4, leaving the cell of slot 4 in the preview box.
  for (int i = 0; i < 5; ++i) rig.editor.TimerTick();
  ASSERT_EQ(PreviewCell(1, 2), kBlack);

  rig.editor.Delete();
  EXPECT_FALSE(rig.editor.preview().running());
  EXPECT_EQ(PreviewCell(1, 2), kWhite);
  // The slot is no longer non-empty but is marked modified, since deleting a frame is a change to
  // be saved.
  EXPECT_EQ(rig.editor.slots().flags(4), kSlotModified | kSlotSelected);
  EXPECT_EQ(rig.editor.slots().grid(4), CellGrid{});
  EXPECT_EQ(SlotCell(4, 1, 2), kWhite);
  const Point p = rig.CellPoint(5, 5);
  EXPECT_EQ(rig.canvas.At(p.x, p.y), kBlack);  // edit grid repainted with its cells
  EXPECT_EQ(rig.editor.preview().frame_count(), 0);
}

TEST_F(FrameSlotsTest, DeletingAnEmptySlotMarksNothing) {
  rig.RecordCells(0, {{1, 1}});
  // Drops the mark from recording slot 0, as AnyModified looks at all slots.
  rig.editor.slots().ClearModified();
  rig.SelectSlot(3);
  rig.editor.Delete();
  EXPECT_FALSE(rig.editor.slots().AnyModified());
}

TEST_F(FrameSlotsTest, APreviewNeverStepsPastAFrameCountThatShrank) {
  rig.RecordCells(9, {{1, 1}});
  rig.editor.StartPreview();
  // Ten frames and six ticks put the index at 6. The count then falls to 2, leaving the index
  // beyond the end until a tick brings it back.
  for (int i = 0; i < 6; ++i) rig.editor.TimerTick();
  rig.SelectSlot(9);
  rig.RecordCells(9, {});  // recording an empty grid empties slot 9
  rig.RecordCells(1, {{2, 2}});
  EXPECT_EQ(rig.editor.preview().frame_count(), 2);
  for (int i = 0; i < 40; ++i) {
    rig.editor.TimerTick();
    ASSERT_LT(rig.editor.preview().frame_index(), 2);
  }
}

}  // namespace
}  // namespace pattern
