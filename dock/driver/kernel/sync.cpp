#include "dock/driver/kernel/sync.hpp"

#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace dock::driver::kernel {

SpinLock& CancelSpinLock() {
  static SpinLock* lock = new SpinLock;  // lives as long as the process
  return *lock;
}

// One thread waiting in WaitAny, registered with every event it waits on.
struct KEvent::Waiter {
  std::mutex m;
  std::condition_variable cv;
  bool woken = false;
};

void KEvent::Set() {
  std::lock_guard lock(m_);
  set_ = true;
  cv_.notify_all();
  for (Waiter* w : waiters_) {
    std::lock_guard wl(w->m);
    w->woken = true;
    w->cv.notify_all();
  }
}

void KEvent::Reset() {
  std::lock_guard lock(m_);
  set_ = false;
}

bool KEvent::IsSet() const {
  std::lock_guard lock(m_);
  return set_;
}

bool KEvent::Wait(uint32_t timeout_ms) {
  std::unique_lock lock(m_);
  const auto ready = [this] { return set_; };
  if (timeout_ms == kWaitForever) {
    cv_.wait(lock, ready);
  } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
    return false;
  }
  if (type_ == EventType::Synchronization) set_ = false;
  return true;
}

struct WaitAnyAccess {
  static void Add(KEvent& e, KEvent::Waiter* w) {
    std::lock_guard lock(e.m_);
    e.waiters_.push_back(w);
  }
  static void Remove(KEvent& e, KEvent::Waiter* w) {
    std::lock_guard lock(e.m_);
    std::erase(e.waiters_, w);
  }
  static bool TryTake(KEvent& e) {
    std::lock_guard lock(e.m_);
    if (!e.set_) return false;
    if (e.type_ == EventType::Synchronization) e.set_ = false;
    return true;
  }
};

std::optional<size_t> KEvent::WaitAny(std::span<KEvent* const> events, uint32_t timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  Waiter waiter;
  for (KEvent* e : events) WaitAnyAccess::Add(*e, &waiter);
  std::optional<size_t> found;
  for (;;) {
    for (size_t i = 0; i < events.size() && !found; ++i)
      if (WaitAnyAccess::TryTake(*events[i])) found = i;
    if (found) break;
    std::unique_lock wl(waiter.m);
    if (timeout_ms == kWaitForever) {
      waiter.cv.wait(wl, [&] { return waiter.woken; });
    } else if (!waiter.cv.wait_until(wl, deadline, [&] { return waiter.woken; })) {
      wl.unlock();
      for (size_t i = 0; i < events.size() && !found; ++i)
        if (WaitAnyAccess::TryTake(*events[i])) found = i;
      break;
    }
    waiter.woken = false;
  }
  for (KEvent* e : events) WaitAnyAccess::Remove(*e, &waiter);
  return found;
}

// The system's timer thread: armed timers by deadline, each run once unless cancelled first.
struct KTimer::State {
  std::function<void()> dpc;
  uint64_t arm = 0;  // changes with every Set and Cancel; the thread runs only the current arm
  bool armed = false;
};

namespace {
class TimerThread {
 public:
  static TimerThread& Get() {
    static TimerThread* thread = new TimerThread;  // lives as long as the process
    return *thread;
  }
  std::mutex m;
  std::condition_variable cv;
  std::multimap<std::chrono::steady_clock::time_point, std::pair<std::weak_ptr<KTimer::State>, uint64_t>> due;

 private:
  TimerThread() {
    std::thread([this] { Run(); }).detach();
  }
  void Run() {
    std::unique_lock lock(m);
    for (;;) {
      if (due.empty()) {
        cv.wait(lock);
        continue;
      }
      const auto when = due.begin()->first;
      if (std::chrono::steady_clock::now() < when) {
        cv.wait_until(lock, when);
        continue;
      }
      auto [weak, arm] = due.begin()->second;
      due.erase(due.begin());
      auto state = weak.lock();
      if (!state || !state->armed || state->arm != arm) continue;
      state->armed = false;
      auto dpc = state->dpc;
      lock.unlock();
      if (dpc) dpc();
      lock.lock();
    }
  }
};
}  // namespace

KTimer::KTimer() : state_(std::make_shared<State>()) {}
KTimer::~KTimer() { Cancel(); }

void KTimer::Set(uint32_t ms, std::function<void()> dpc) {
  auto& t = TimerThread::Get();
  std::lock_guard lock(t.m);
  state_->dpc = std::move(dpc);
  state_->armed = true;
  ++state_->arm;
  t.due.emplace(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms),
                std::pair{std::weak_ptr<State>(state_), state_->arm});
  t.cv.notify_all();
}

bool KTimer::Cancel() {
  auto& t = TimerThread::Get();
  std::lock_guard lock(t.m);
  const bool was = state_->armed;
  state_->armed = false;
  ++state_->arm;
  return was;
}

void DelayExecution(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace dock::driver::kernel
