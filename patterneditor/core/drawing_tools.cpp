/*
 * Turns mouse and palette actions into changes of a cell grid and paints the result on the canvas.
 * Pen and eraser change edit_grid_ at once, while line and rectangle keep their shape in overlay_,
 * show it through composite_ during the drag and write it to edit_grid_ on release. tool_state_
 * packs the chosen tool with two flags, undo toggled and colours reversed, so changes to one part
 * have to preserve the others. Undo swaps whole grids between edit_grid_, undo_snapshot_ and
 * redo_buffer_.
 */
#include "patterneditor/core/drawing_tools.hpp"

namespace pattern {

namespace {
struct ToolImages {
  uint16_t tool;
  int control;
  int selected;
  int normal;
};
constexpr ToolImages kToolImages[] = {
    {kToolPen, kPalettePen, kImagePenSelected, kImagePen},
    {kToolEraser, kPaletteEraser, kImageEraserSelected, kImageEraser},
    {kToolLine, kPaletteLine, kImageLineSelected, kImageLine},
    {kToolRectangle, kPaletteRectangle, kImageRectangleSelected, kImageRectangle},
};
const ToolImages* ImagesOf(uint16_t tool) {
  for (const auto& t : kToolImages)
    if (t.tool == tool) return &t;
  return nullptr;
}
}  // namespace

DrawingTools::DrawingTools(Canvas& canvas, EditorView& view) : canvas_(canvas), view_(view) {}

uint8_t DrawingTools::ValueForButton(bool left) const {
  const bool reversed = (tool_state_ & kToolColoursReversed) != 0;
  // Left draws on and right draws off; with the colours reversed the two change places.
  return (left != reversed) ? kDrawOn : kDrawOff;
}

bool DrawingTools::ButtonPressed(MouseButton button, Point p) {
  const bool left = button == MouseButton::Left;
  // Only a left press outside the grid is turned down; a right press there returns true but
  // changes no cell.
  if (left && !InsideGrid(origin_, p)) return false;
  switch (tool()) {
    case kToolPen:
      draw_value_ = ValueForButton(left);
      ApplyCellSet(p);
      break;
    case kToolEraser:
      draw_value_ = kDrawOff;
      ApplyCellSet(p);
      break;
    case kToolLine:
    case kToolRectangle:
      // A press only records the start. The shape and its draw value come with the first move, so
      // a click without movement leaves the grid as it was.
      if (!dragging_ && InsideGrid(origin_, p)) {
        press_ = p;
        dragging_ = 1;
        view_.CaptureMouse();
      }
      break;
    default:
      break;
  }
  return true;
}

void DrawingTools::ResetUndoImage() {
  if (tool_state_ & kToolUndoToggled) {
    tool_state_ = static_cast<uint16_t>(tool_state_ & ~kToolUndoToggled);
    view_.SetPaletteImage(kPaletteUndo, kImageUndo);
  }
}

void DrawingTools::ApplyCellSet(Point p) {
  const auto cell = CellUnderPoint(origin_, p);
  if (!cell) return;
  ResetUndoImage();
  // A press saves the grid for Undo, while pen moves set pen_stroke_ and skip this, so one Undo
  // takes back the whole pen stroke.
  if (!pen_stroke_) {
    undo_snapshot_ = edit_grid_;
    undone_ = 0;
  }
  const bool on = draw_value_ == kDrawOn;
  edit_grid_[CellIndex(cell->column, cell->row)] = on ? 1 : 0;
  canvas_.FillRect(CellSquare(origin_, cell->column, cell->row), on ? kBlack : kWhite);
}

void DrawingTools::PointerMoved(Point p, uint32_t flags) {
  // An exact comparison: moves with both buttons down, or with any further flag set, are ignored.
  if (flags != kMouseLeft && flags != kMouseRight) return;
  draw_value_ = ValueForButton(flags == kMouseLeft);
  switch (tool()) {
    case kToolPen:
      pen_stroke_ = 1;
      ApplyCellSet(p);
      pen_stroke_ = 0;
      break;
    case kToolEraser:
      draw_value_ = kDrawOff;
      ApplyCellSet(p);
      break;
    case kToolLine:
    case kToolRectangle:
      if (dragging_) {
        overlay_ = DragRun(tool() == kToolLine ? DragShape::Line : DragShape::FilledRectangle, origin_, press_, p);
        ShowComposite();
      }
      break;
    default:
      break;
  }
}

void DrawingTools::ShowComposite() {
  ResetUndoImage();
  // edit_grid_ does not change during a drag, so repeating this on every move keeps saving the
  // same grid from before the shape.
  undo_snapshot_ = edit_grid_;
  undone_ = 0;
  const bool on = draw_value_ == kDrawOn;
  for (size_t i = 0; i < composite_.size(); ++i)
    composite_[i] = on ? static_cast<uint8_t>(edit_grid_[i] + overlay_[i])
                       : static_cast<uint8_t>(edit_grid_[i] && !overlay_[i]);
  DrawCellGrid(composite_);
}

void DrawingTools::ButtonReleased() {
  if (!dragging_) return;
  view_.ReleaseMouse();
  const bool on = draw_value_ == kDrawOn;
  for (size_t i = 0; i < edit_grid_.size(); ++i)
    if (overlay_[i]) edit_grid_[i] = on ? 1 : 0;
  // Cleared so that the next drag, if released without a move, does not write this shape again.
  overlay_ = {};
  dragging_ = 0;
}

// The first call after an edit goes back to the snapshot and keeps the edited grid in
// redo_buffer_. Further calls swap the two, so with A before and B after an edit the grid goes A,
// B, A. A new edit resets undone_ and starts over.
void DrawingTools::Undo() {
  if (!undone_) {
    redo_buffer_ = edit_grid_;
    edit_grid_ = undo_snapshot_;
  } else {
    undo_snapshot_ = edit_grid_;
    edit_grid_ = redo_buffer_;
    redo_buffer_ = undo_snapshot_;
  }
  DrawCellGrid(edit_grid_);
  undone_ = 1;
  if (tool_state_ & kToolUndoToggled) {
    tool_state_ = static_cast<uint16_t>(tool_state_ & ~kToolUndoToggled);
    view_.SetPaletteImage(kPaletteUndo, kImageUndo);
  } else {
    tool_state_ = static_cast<uint16_t>(tool_state_ | kToolUndoToggled);
    view_.SetPaletteImage(kPaletteUndo, kImageUndoToggled);
  }
}

void DrawingTools::SelectTool(uint16_t new_tool) {
  const ToolImages* next = ImagesOf(new_tool);
  // An unknown tool, or the one already chosen, changes neither the state nor the palette.
  if (next == nullptr || tool() == new_tool) return;
  if (const ToolImages* previous = ImagesOf(tool())) view_.SetPaletteImage(previous->control, previous->normal);
  tool_state_ = static_cast<uint16_t>((tool_state_ & (kToolUndoToggled | kToolColoursReversed)) | new_tool);
  view_.SetPaletteImage(next->control, next->selected);
}

void DrawingTools::ToggleColours() {
  tool_state_ = static_cast<uint16_t>(tool_state_ ^ kToolColoursReversed);
  view_.SetPaletteImage(kPaletteColour, (tool_state_ & kToolColoursReversed) ? kImageColourReversed : kImageColour);
}

void DrawingTools::LoadPaletteImages() {
  view_.SetPaletteImage(kPaletteUndo, (tool_state_ & kToolUndoToggled) ? kImageUndoToggled : kImageUndo);
  for (const auto& t : kToolImages) view_.SetPaletteImage(t.control, tool() == t.tool ? t.selected : t.normal);
  view_.SetPaletteImage(kPaletteColour, (tool_state_ & kToolColoursReversed) ? kImageColourReversed : kImageColour);
}

void DrawingTools::DrawCellGrid(const CellGrid& grid) {
  for (int c = 0; c < kColumns; ++c)
    for (int r = 0; r < kRows; ++r)
      canvas_.FillRect(CellSquare(origin_, c, r), grid[CellIndex(c, r)] ? kBlack : kWhite);
}

// Empties the grids without painting; the canvas keeps its old picture until something is drawn.
void DrawingTools::ClearEditing() {
  edit_grid_ = {};
  overlay_ = {};
  undo_snapshot_ = {};
  redo_buffer_ = {};
}

}  // namespace pattern
