#include "patterneditor/core/preview.hpp"

#include "patterneditor/core/tool_geometry.hpp"

namespace pattern {

Preview::Preview(Canvas& canvas, TimerPort& timers, FrameSlots& slots)
    : canvas_(canvas), timers_(timers), slots_(slots) {}

void Preview::Start() {
  if (running()) return;
  for (int k = 0; k < kMaxFrames; ++k)
    if (!slots_.non_empty(k)) slots_.grid(k) = {};
  RecountFrames();
  if (frame_count_ == 0) return;
  timer_id_ = timers_.StartTimer(kPreviewTimerId, kPreviewPeriodMs);
}

void Preview::Tick() {
  // The count can shrink under a running animation (an open, a delete); never step past it.
  if (frame_index_ < 0 || frame_index_ >= frame_count_) frame_index_ = 0;
  if (frame_count_ <= 0) return;
  // An empty slot plays as a blank frame, whatever its cells still hold.
  static const CellGrid kBlank{};
  DrawFrame(slots_.non_empty(frame_index_) ? slots_.grid(frame_index_) : kBlank);
  ++frame_index_;
  if (frame_index_ >= frame_count_) frame_index_ = 0;
}

void Preview::Stop() {
  if (!running()) return;
  timers_.KillTimer(timer_id_);
  timer_id_ = 0;
  frame_index_ = 0;
}

void Preview::DrawFrame(const CellGrid& grid) {
  for (int c = 0; c < kColumns; ++c)
    for (int r = 0; r < kRows; ++r)
      canvas_.FillRect(CellSquare(origin_, c, r), grid[CellIndex(c, r)] ? kBlack : kWhite);
}

}  // namespace pattern
