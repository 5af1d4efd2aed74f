#include "platform/clock.hpp"

#include <chrono>
#include <thread>
#include <utility>

namespace platform {
namespace {

class RealClock final : public Clock {
 public:
  uint64_t Now() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }
  void Sleep(uint32_t milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
  bool scripted() const override { return false; }
};

struct ClockState {
  std::mutex lock;
  std::shared_ptr<Clock> real = std::make_shared<RealClock>();
  std::shared_ptr<Clock> current = real;
  std::vector<std::pair<ClockWatchId, std::shared_ptr<std::function<void()>>>> watchers;
  ClockWatchId next_watch = 1;
};

ClockState& state() {
  static ClockState* instance = new ClockState;  // used by threads that outlive static objects
  return *instance;
}

}  // namespace

void SetClock(std::shared_ptr<Clock> clock) {
  ClockState& s = state();
  {
    std::lock_guard guard(s.lock);
    s.current = clock ? std::move(clock) : s.real;
  }
  NotifyClockMoved();
}

std::shared_ptr<Clock> CurrentClock() {
  ClockState& s = state();
  std::lock_guard guard(s.lock);
  return s.current;
}

ScopedClock::ScopedClock(std::shared_ptr<Clock> clock) : previous_(CurrentClock()) { SetClock(std::move(clock)); }

ScopedClock::~ScopedClock() { SetClock(std::move(previous_)); }

ClockWatchId WatchClock(std::function<void()> moved) {
  ClockState& s = state();
  std::lock_guard guard(s.lock);
  const ClockWatchId id = s.next_watch++;
  s.watchers.emplace_back(id, std::make_shared<std::function<void()>>(std::move(moved)));
  return id;
}

void UnwatchClock(ClockWatchId id) {
  ClockState& s = state();
  std::lock_guard guard(s.lock);
  std::erase_if(s.watchers, [id](const auto& entry) { return entry.first == id; });
}

void NotifyClockMoved() {
  std::vector<std::shared_ptr<std::function<void()>>> watchers;
  {
    ClockState& s = state();
    std::lock_guard guard(s.lock);
    for (const auto& entry : s.watchers) watchers.push_back(entry.second);
  }
  for (const auto& watcher : watchers) (*watcher)();
}

void Sleep(uint32_t milliseconds) { CurrentClock()->Sleep(milliseconds); }

uint64_t TickCount64() { return CurrentClock()->Now(); }

uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }

ScriptedClock::ScriptedClock(uint64_t start_ms) : now_(start_ms) {}

uint64_t ScriptedClock::Now() {
  std::lock_guard guard(lock_);
  return now_;
}

void ScriptedClock::Sleep(uint32_t milliseconds) {
  {
    std::lock_guard guard(lock_);
    now_ += milliseconds;
    sleeps_.push_back(milliseconds);
  }
  NotifyClockMoved();
  // Other threads get their turn, as they would while this one slept.
  std::this_thread::yield();
}

void ScriptedClock::Advance(uint64_t milliseconds) {
  {
    std::lock_guard guard(lock_);
    now_ += milliseconds;
  }
  NotifyClockMoved();
}

void ScriptedClock::AdvanceTo(uint64_t moment) {
  {
    std::lock_guard guard(lock_);
    if (moment <= now_) return;
    now_ = moment;
  }
  NotifyClockMoved();
}

std::vector<uint32_t> ScriptedClock::sleeps() const {
  std::lock_guard guard(lock_);
  return sleeps_;
}

void ScriptedClock::ClearSleeps() {
  std::lock_guard guard(lock_);
  sleeps_.clear();
}

}  // namespace platform
