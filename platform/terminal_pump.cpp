#include "platform/terminal_pump.hpp"

#include <algorithm>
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

void TerminalPump::WakeSoon() {
  {
    std::lock_guard guard(lock_);
    if (gathering_) return;  // the loop looks again within kQuietPostWaitMs
    news_ = true;
  }
  woken_.notify_all();
}

void TerminalPump::Run(MessageLoop& loop, WindowHandle, const std::function<bool()>& done) {
  bool delivered = false;
  while (!done()) {
    if (loop.DeliverNext()) {
      delivered = true;
      continue;
    }
    const std::optional<uint64_t> due = loop.NextTimerDue();
    const auto clock = CurrentClock();
    std::optional<uint64_t> wait_ms;  // none: until woken
    if (due && !clock->scripted()) {
      const uint64_t now = clock->Now();
      wait_ms = *due > now ? *due - now : 0;
    }
    // Having just delivered, more may come in a stream: gather it for a while.
    if (delivered) wait_ms = std::min<uint64_t>(wait_ms.value_or(kQuietPostWaitMs), kQuietPostWaitMs);
    std::unique_lock guard(lock_);
    // News that came while delivering is looked at before waiting.
    if (!news_) {
      gathering_ = delivered;
      if (!wait_ms) {
        woken_.wait(guard, [this] { return news_; });
      } else if (*wait_ms > 0) {
        woken_.wait_for(guard, std::chrono::milliseconds(*wait_ms), [this] { return news_; });
      }
      gathering_ = false;
    }
    news_ = false;
    delivered = false;
  }
}

}  // namespace platform
