/*
 * Plays the frame slots on a canvas, one frame for each call of Tick, between Start and Stop. It
 * keeps references to the canvas, timers and slots, so these must outlive it.
 */
#pragma once
// The animation preview: a 62 ms repeating timer that shows the frames in slot order.
#include <cstdint>

#include "patterneditor/core/canvas.hpp"
#include "patterneditor/core/editor_ports.hpp"
#include "patterneditor/core/frame_slots.hpp"

namespace pattern {

inline constexpr uint32_t kPreviewTimerId = 1;
inline constexpr uint32_t kPreviewPeriodMs = 62;

class Preview {
 public:
  Preview(Canvas& canvas, TimerPort& timers, FrameSlots& slots);

  void SetOrigin(Point preview_origin) { origin_ = preview_origin; }
  Point origin() const { return origin_; }

  void Start();
  void Tick();
  void Stop();
  void RecountFrames() { frame_count_ = slots_.CountFrames(); }
  void DrawFrame(const CellGrid& grid);

  bool running() const { return timer_id_ != 0; }
  uint32_t timer_id() const { return timer_id_; }
  int32_t frame_index() const { return frame_index_; }
  int32_t frame_count() const { return frame_count_; }

 private:
  Canvas& canvas_;
  TimerPort& timers_;
  FrameSlots& slots_;
  Point origin_{};
  // Zero means stopped; running() has no other state to look at.
  uint32_t timer_id_ = 0;
  int32_t frame_index_ = 0;
  // A cached count, so RecountFrames must follow a change of the slots during play.
  int32_t frame_count_ = 0;
};

}  // namespace pattern
