#pragma once
// The 15 frame slots of a pattern: their grids, flag bytes, the selected slot with its
// highlight on the slot panel, and the thumbnails.
#include <array>
#include <cstdint>

#include "patterneditor/core/canvas.hpp"
#include "patterneditor/core/cell_grid.hpp"
#include "patterneditor/core/pattern_format.hpp"

namespace pattern {

inline constexpr uint8_t kNoSlot = 15;
inline constexpr int kSlotBoxWidth = 70;
inline constexpr int kSlotBoxHeight = 60;
inline constexpr int kSlotPitchX = 82;
inline constexpr int kSlotPitchY = 72;
inline constexpr int kSlotColumns = 5;
inline constexpr int kSlotPanelWidth = 398;
inline constexpr int kSlotPanelHeight = 204;

// Box of slot k, its right and bottom edges at left + 70 and top + 60.
Rect SlotBox(Point slot_origin, int slot);

class FrameSlots {
 public:
  explicit FrameSlots(Canvas& canvas);

  void SetOrigin(Point slot_origin) { origin_ = slot_origin; }
  Point origin() const { return origin_; }

  // Repaints the thumbnail and brings bits 0 and 1 up to date: a black cell sets non-empty,
  // and modified too unless the window is repainting itself.
  void DrawSlot(int slot);
  void DrawAllSlots();
  // Selects the slot whose box holds p; false when p selects nothing new.
  bool SelectAt(Point p);
  void DrawHighlight();
  bool AnyModified() const;
  int CountFrames() const { return pattern::CountFrames(flags_); }
  void ClearModified();
  void FillEmptyBoxes();

  CellGrid& grid(int slot) { return grids_[static_cast<size_t>(slot)]; }
  const CellGrid& grid(int slot) const { return grids_[static_cast<size_t>(slot)]; }
  uint8_t& flags(int slot) { return flags_[static_cast<size_t>(slot)]; }
  uint8_t flags(int slot) const { return flags_[static_cast<size_t>(slot)]; }
  const SlotFlagBytes& all_flags() const { return flags_; }
  const std::array<CellGrid, kMaxFrames>& all_grids() const { return grids_; }
  bool non_empty(int slot) const { return flags(slot) & kSlotNonEmpty; }
  uint8_t selected() const { return selected_; }
  bool has_selection() const { return selected_ < kNoSlot; }
  const Rect& highlight() const { return highlight_; }
  void set_painting(bool painting) { painting_ = painting ? 1 : 0; }
  bool painting() const { return painting_ != 0; }

 private:
  Canvas& canvas_;
  Point origin_{};
  std::array<CellGrid, kMaxFrames> grids_{};
  SlotFlagBytes flags_{};
  uint8_t selected_ = kNoSlot;
  Rect highlight_{};
  uint8_t painting_ = 0;
};

}  // namespace pattern
