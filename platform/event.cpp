#include "platform/event.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace platform {
namespace {

// One lock and one condition for all events keeps wait-for-any simple; signalling is rare.
struct Hub {
  std::mutex lock;
  std::condition_variable changed;
  std::map<EventHandle, std::weak_ptr<Event>> table;
  EventHandle next_handle = 0x100;
};

Hub& hub() {
  static Hub* instance = new Hub;  // outlives every static event
  return *instance;
}

}  // namespace

Event::Event(bool manual_reset, bool initially_set) : manual_reset_(manual_reset), set_(initially_set) {}

std::shared_ptr<Event> Event::Create(bool manual_reset, bool initially_set) {
  std::shared_ptr<Event> event(new Event(manual_reset, initially_set));
  Hub& h = hub();
  std::lock_guard guard(h.lock);
  do {
    event->handle_ = h.next_handle;
    h.next_handle += 4;
    if (h.next_handle < 0x100) h.next_handle = 0x100;
  } while (h.table.count(event->handle_) != 0);
  h.table[event->handle_] = event;
  return event;
}

Event::~Event() {
  Hub& h = hub();
  std::lock_guard guard(h.lock);
  h.table.erase(handle_);
}

void Event::Set() {
  Hub& h = hub();
  {
    std::lock_guard guard(h.lock);
    set_ = true;
  }
  h.changed.notify_all();
}

void Event::Reset() {
  std::lock_guard guard(hub().lock);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard guard(hub().lock);
  return set_;
}

bool Event::Wait(uint32_t timeout_ms) {
  Event* self = this;
  return WaitForAny(std::span<Event* const>(&self, 1), timeout_ms).has_value();
}

std::shared_ptr<Event> FindEvent(EventHandle handle) {
  if (handle == 0) return nullptr;
  Hub& h = hub();
  std::lock_guard guard(h.lock);
  auto it = h.table.find(handle);
  return it == h.table.end() ? nullptr : it->second.lock();
}

std::optional<size_t> WaitForAny(std::span<Event* const> events, uint32_t timeout_ms) {
  Hub& h = hub();
  std::unique_lock guard(h.lock);
  auto pick = [&]() -> std::optional<size_t> {
    for (size_t i = 0; i < events.size(); ++i) {
      if (events[i] != nullptr && events[i]->set_) {
        if (!events[i]->manual_reset_) events[i]->set_ = false;
        return i;
      }
    }
    return std::nullopt;
  };
  if (timeout_ms == INFINITE) {
    std::optional<size_t> found;
    h.changed.wait(guard, [&] { return (found = pick()).has_value(); });
    return found;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::optional<size_t> found;
  h.changed.wait_until(guard, deadline, [&] { return (found = pick()).has_value(); });
  return found;
}

}  // namespace platform
