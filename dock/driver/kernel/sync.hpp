#pragma once
// The kernel's synchronisation services as the driver uses them: spin locks (one per device
// and the system's cancel spin lock), notification and synchronization events with
// wait-for-one and wait-for-any, one-shot timers whose expiry runs a deferred procedure,
// an interlocked count, and a thread delay. Interrupt levels do not exist here: a spin lock is
// a plain lock, and completion routines run on the USB backend's threads.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace dock::driver::kernel {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

class SpinLock {
 public:
  void Acquire() { m_.lock(); }
  void Release() { m_.unlock(); }
  // The same lock taken by completion routines (the at-dispatch-level variants).
  void AcquireAtDpcLevel() { m_.lock(); }
  void ReleaseFromDpcLevel() { m_.unlock(); }
  // For std::lock_guard and friends.
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::mutex m_;
};

// The one cancel spin lock of the system.
SpinLock& CancelSpinLock();

enum class EventType { Notification, Synchronization };

class KEvent {
 public:
  explicit KEvent(EventType type = EventType::Notification, bool signalled = false)
      : type_(type), set_(signalled) {}
  KEvent(const KEvent&) = delete;
  KEvent& operator=(const KEvent&) = delete;
  void Set();
  void Reset();
  bool IsSet() const;
  // True when signalled within the time-out; a synchronization event is consumed.
  bool Wait(uint32_t timeout_ms = kWaitForever);
  // The index of a signalled event among `events` (the lowest), or empty on time-out.
  static std::optional<size_t> WaitAny(std::span<KEvent* const> events, uint32_t timeout_ms = kWaitForever);

 private:
  const EventType type_;
  bool set_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  // Threads in WaitAny on this event.
  struct Waiter;
  std::vector<Waiter*> waiters_;
  friend struct WaitAnyAccess;
};

// A one-shot timer: Set arms it to run `dpc` once after `ms` on the system's timer thread;
// Cancel disarms it and says whether it was still armed.
class KTimer {
 public:
  KTimer();
  ~KTimer();
  KTimer(const KTimer&) = delete;
  KTimer& operator=(const KTimer&) = delete;
  void Set(uint32_t ms, std::function<void()> dpc);
  bool Cancel();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// InterlockedIncrement and InterlockedDecrement: both return the new value.
class InterlockedCount {
 public:
  explicit InterlockedCount(int32_t start = 0) : value_(start) {}
  int32_t Increment() { return value_.fetch_add(1) + 1; }
  int32_t Decrement() { return value_.fetch_sub(1) - 1; }
  int32_t value() const { return value_.load(); }

 private:
  std::atomic<int32_t> value_;
};

void DelayExecution(uint32_t ms);

}  // namespace dock::driver::kernel
