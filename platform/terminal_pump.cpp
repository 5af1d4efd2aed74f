#include "platform/terminal_pump.hpp"

#include <chrono>

#include "platform/clock.hpp"

namespace platform {

void TerminalPump::Wake() {
  {
    std::lock_guard guard(lock_);
    news_ = true;
  }
  woken_.notify_all();
}

void TerminalPump::Run(MessageLoop& loop, WindowHandle, const std::function<bool()>& done) {
  while (!done()) {
    if (loop.DeliverNext()) continue;
    const std::optional<uint64_t> due = loop.NextTimerDue();
    const auto clock = CurrentClock();
    std::unique_lock guard(lock_);
    // News that came while delivering is looked at before waiting.
    if (!news_) {
      if (!due || clock->scripted()) {
        woken_.wait(guard, [this] { return news_; });
      } else {
        const uint64_t now = clock->Now();
        if (*due > now) woken_.wait_for(guard, std::chrono::milliseconds(*due - now), [this] { return news_; });
      }
    }
    news_ = false;
  }
}

}  // namespace platform
