#pragma once
// The edit grid and the four tools that draw into it (pen, eraser, line, filled rectangle),
// the colour reversal and the single-level undo that toggles between the last two states.
#include <cstdint>

#include "patterneditor/core/canvas.hpp"
#include "patterneditor/core/cell_grid.hpp"
#include "patterneditor/core/editor_ports.hpp"
#include "patterneditor/core/tool_geometry.hpp"

namespace pattern {

inline constexpr uint8_t kDrawOn = 2;
inline constexpr uint8_t kDrawOff = 1;

inline constexpr uint16_t kToolPen = 1;
inline constexpr uint16_t kToolEraser = 2;
inline constexpr uint16_t kToolLine = 4;
inline constexpr uint16_t kToolRectangle = 8;
inline constexpr uint16_t kToolUndoToggled = 0x10;
inline constexpr uint16_t kToolColoursReversed = 0x20;
inline constexpr uint16_t kToolMask = 0xFFCF;

// Button-state flags of a pointer movement.
inline constexpr uint32_t kMouseLeft = 0x0001;
inline constexpr uint32_t kMouseRight = 0x0002;
inline constexpr uint32_t kMouseShift = 0x0004;
inline constexpr uint32_t kMouseControl = 0x0008;
inline constexpr uint32_t kMouseMiddle = 0x0010;

enum class MouseButton { Left = 0, Right = 1 };

class DrawingTools {
 public:
  DrawingTools(Canvas& canvas, EditorView& view);

  void SetGridOrigin(Point origin) { origin_ = origin; }
  Point grid_origin() const { return origin_; }

  // False when a left press fell outside the grid: it belongs to the slot panel.
  bool ButtonPressed(MouseButton button, Point p);
  void PointerMoved(Point p, uint32_t flags);
  void ButtonReleased();

  void Undo();
  void SelectTool(uint16_t tool);
  void ToggleColours();
  // The images the palette loads when it opens.
  void LoadPaletteImages();

  void DrawCellGrid(const CellGrid& grid);
  void ClearEditing();

  CellGrid& edit_grid() { return edit_grid_; }
  const CellGrid& edit_grid() const { return edit_grid_; }
  const CellGrid& overlay() const { return overlay_; }
  const CellGrid& composite() const { return composite_; }
  const CellGrid& undo_snapshot() const { return undo_snapshot_; }
  const CellGrid& redo_buffer() const { return redo_buffer_; }
  bool undone() const { return undone_ != 0; }
  uint8_t draw_value() const { return draw_value_; }
  uint16_t tool_state() const { return tool_state_; }
  uint16_t tool() const { return static_cast<uint16_t>(tool_state_ & kToolMask); }
  bool dragging() const { return dragging_ != 0; }

 private:
  uint8_t ValueForButton(bool left) const;
  void ApplyCellSet(Point p);
  void ResetUndoImage();
  void ShowComposite();

  Canvas& canvas_;
  EditorView& view_;
  Point origin_{};
  CellGrid edit_grid_{};
  CellGrid overlay_{};
  CellGrid composite_{};
  CellGrid undo_snapshot_{};
  CellGrid redo_buffer_{};
  uint8_t undone_ = 0;
  uint8_t draw_value_ = kDrawOn;
  uint16_t tool_state_ = kToolPen;
  uint8_t dragging_ = 0;
  Point press_{};
  uint8_t pen_stroke_ = 0;
};

}  // namespace pattern
