#pragma once
// Sleeping and a millisecond clock, as the dock transports, the card library's waits and the
// window timers time themselves. The real clock is the default; a test puts a ScriptedClock in
// its place, so that waits of seconds take no time and timers fire when the test says.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// All three follow the process clock.
void Sleep(uint32_t milliseconds);
// Milliseconds since an arbitrary start; wraps after about 49.7 days like a 32-bit tick count.
uint32_t TickCount();
// The same clock without wrapping.
uint64_t TickCount64();

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds; never goes back.
  virtual uint64_t Now() = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
  // True when time moves only when somebody moves it. Whoever waits for a moment of such a clock
  // (a message loop waiting for its next timer) waits for NotifyClockMoved, not for a real interval.
  virtual bool scripted() const = 0;
};

// The process clock; null puts the real clock back. Watchers are told of the change.
void SetClock(std::shared_ptr<Clock> clock);
std::shared_ptr<Clock> CurrentClock();

// Puts a clock in place for the life of the object and the previous one back afterwards.
class ScopedClock {
 public:
  explicit ScopedClock(std::shared_ptr<Clock> clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::shared_ptr<Clock> previous_;
};

// Watchers run on the thread that moved the clock, after every move of a scripted clock and
// after SetClock; the message loops use them to fire their timers by the new time. A watcher must
// not block.
using ClockWatchId = uint32_t;
ClockWatchId WatchClock(std::function<void()> moved);
void UnwatchClock(ClockWatchId id);
void NotifyClockMoved();

// Virtual time for tests. Time moves only by Advance and by Sleep: a Sleep of any thread moves it
// by its length at once and returns without blocking, so after any run the clock stands at its
// start plus every advance plus every sleep, whatever the threads' interleaving. A thread that
// polls another thread's progress with Sleep therefore moves the clock as fast as it spins.
class ScriptedClock final : public Clock {
 public:
  explicit ScriptedClock(uint64_t start_ms = 0);
  uint64_t Now() override;
  void Sleep(uint32_t milliseconds) override;
  bool scripted() const override { return true; }

  void Advance(uint64_t milliseconds);
  // Moves to `moment` when that is later than now.
  void AdvanceTo(uint64_t moment);
  // Every Sleep's length, in the order the sleeps began.
  std::vector<uint32_t> sleeps() const;
  void ClearSleeps();

 private:
  mutable std::mutex lock_;
  uint64_t now_;
  std::vector<uint32_t> sleeps_;
};

}  // namespace platform
