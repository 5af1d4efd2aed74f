#include "patterneditor/core/frame_slots.hpp"

namespace pattern {

Rect SlotBox(Point slot_origin, int slot) {
  const int left = slot_origin.x + kSlotPitchX * (slot % kSlotColumns);
  const int top = slot_origin.y + kSlotPitchY * (slot / kSlotColumns);
  return {left, top, left + kSlotBoxWidth, top + kSlotBoxHeight};
}

FrameSlots::FrameSlots(Canvas& canvas) : canvas_(canvas) {}

void FrameSlots::DrawSlot(int slot) {
  uint8_t& f = flags(slot);
  f = static_cast<uint8_t>(f & ~kSlotNonEmpty);
  const Rect box = SlotBox(origin_, slot);
  const CellGrid& cells = grid(slot);
  for (int c = 0; c < kColumns; ++c) {
    for (int r = 0; r < kRows; ++r) {
      const bool black = cells[CellIndex(c, r)] == 1;
      const int left = box.left + 10 * c, top = box.top + 10 * r;
      canvas_.FillRect({left, top, left + 10, top + 10}, black ? kBlack : kWhite);
      if (black) {
        f = static_cast<uint8_t>(f | kSlotNonEmpty);
        if (!painting_) f = static_cast<uint8_t>(f | kSlotModified);
      }
    }
  }
}

void FrameSlots::DrawAllSlots() {
  for (int k = 0; k < kMaxFrames; ++k)
    if (non_empty(k)) DrawSlot(k);
}

bool FrameSlots::SelectAt(Point p) {
  if (p.x < origin_.x || p.x > origin_.x + kSlotPanelWidth || p.y < origin_.y || p.y > origin_.y + kSlotPanelHeight)
    return false;
  int found = -1;
  for (int k = 0; k < kMaxFrames && found < 0; ++k) {
    const Rect box = SlotBox(origin_, k);
    if (box.left <= p.x && p.x <= box.right && box.top <= p.y && p.y <= box.bottom) found = k;
  }
  if (found < 0 || found == selected_) return false;
  if (has_selection()) flags(selected_) = static_cast<uint8_t>(flags(selected_) & ~kSlotSelected);
  flags(found) = static_cast<uint8_t>(flags(found) | kSlotSelected);
  selected_ = static_cast<uint8_t>(found);
  if (highlight_.top != 0) {
    OutlineRect(canvas_, {highlight_.left - 2, highlight_.top - 2, highlight_.right + 2, highlight_.bottom + 2}, 2,
                kDialogGrey);
  }
  highlight_ = SlotBox(origin_, found);
  DrawHighlight();
  return true;
}

void FrameSlots::DrawHighlight() {
  OutlineRect(canvas_, {highlight_.left - 2, highlight_.top - 2, highlight_.right + 2, highlight_.bottom + 2}, 2,
              kHighlightBlue);
}

bool FrameSlots::AnyModified() const {
  for (uint8_t f : flags_)
    if (f & kSlotModified) return true;
  return false;
}

void FrameSlots::ClearModified() {
  for (uint8_t& f : flags_) f = static_cast<uint8_t>(f & ~kSlotModified);
}

void FrameSlots::FillEmptyBoxes() {
  for (int k = 0; k < kMaxFrames; ++k) canvas_.FillRect(SlotBox(origin_, k), kWhite);
}

}  // namespace pattern
