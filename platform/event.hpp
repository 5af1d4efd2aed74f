#pragma once
// Manual- and auto-reset events with wait-for-any, the signalling the dock transports use to
// tell the card library's status monitor what happened. Each event also has a 32-bit handle,
// because the dock's event registration carries handles, not pointers. On Windows an event is
// the system's event object and its handle the system's HANDLE, so that a transport in another
// module (zolpipe) can set it with SetEvent; waits are the system's.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace platform {

using EventHandle = uint32_t;  // 0 names no event
inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;

class Event {
 public:
  static std::shared_ptr<Event> Create(bool manual_reset, bool initially_set);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // True when the event was signalled within the time-out; an auto-reset event is consumed.
  bool Wait(uint32_t timeout_ms);
  EventHandle handle() const { return handle_; }
  bool manual_reset() const { return manual_reset_; }

 private:
  Event(bool manual_reset, bool initially_set);
  friend std::optional<size_t> WaitForAny(std::span<Event* const>, uint32_t);
  friend std::shared_ptr<Event> FindEvent(EventHandle);
  const bool manual_reset_;
  bool set_;
  EventHandle handle_ = 0;
};

// The live event behind a handle, or null when the handle is 0, unknown or its event is gone.
// On Windows a handle of an event object made elsewhere in the process is taken too (a duplicate
// of it, which keeps the object while held).
std::shared_ptr<Event> FindEvent(EventHandle handle);

// Waits until one of the events is signalled and returns the lowest index among those that are;
// an auto-reset event so chosen is consumed. Empty on time-out.
std::optional<size_t> WaitForAny(std::span<Event* const> events, uint32_t timeout_ms);

}  // namespace platform
