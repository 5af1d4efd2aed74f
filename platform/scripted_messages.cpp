/*
 * The pump's Run tries its choices in a fixed order: deliver a message, else run one ready step,
 * else move a scripted clock to the next timer, else wait. After each success it starts again from
 * the top, so whatever a step posts is delivered before the next step is looked at. Wake reaches a
 * waiting loop through news_ and woken_; lock_ guards the script and the settings, and is not held
 * while conditions and steps run. The key and command helpers of ScriptedMessageLoop are steps in
 * the same script, and RecordingWindow keeps its messages under a lock of its own.
 */
#include "platform/scripted_messages.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/clock.hpp"

namespace platform {

// The flag stays set until Run takes it, so a wake that comes while the loop is busy is not lost.
// Setting it under the lock closes the gap between a waiter's check and its sleep.
void ScriptedPump::Wake() {
  {
    std::lock_guard guard(lock_);
    news_ = true;
  }
  woken_.notify_all();
}

void ScriptedPump::Then(std::function<void()> step) {
  std::lock_guard guard(lock_);
  steps_.push_back(std::make_shared<Step>(Step{{}, std::move(step)}));
}

void ScriptedPump::When(std::function<bool()> ready, std::function<void()> step) {
  std::lock_guard guard(lock_);
  steps_.push_back(std::make_shared<Step>(Step{std::move(ready), std::move(step)}));
}

void ScriptedPump::set_advance_to_timers(bool on) {
  std::lock_guard guard(lock_);
  advance_to_timers_ = on;
}

void ScriptedPump::set_stall_limit(std::chrono::milliseconds limit) {
  std::lock_guard guard(lock_);
  stall_limit_ = limit;
}

bool ScriptedPump::stalled() const {
  std::lock_guard guard(lock_);
  return stalled_;
}

size_t ScriptedPump::steps_left() const {
  std::lock_guard guard(lock_);
  return steps_.size();
}

// Gives an empty function when the script is empty or the head's condition does not hold; later
// steps are not tried, even if they would be ready.
std::function<void()> ScriptedPump::TakeReadyStep() {
  std::shared_ptr<Step> head;
  {
    std::lock_guard guard(lock_);
    if (steps_.empty()) return {};
    head = steps_.front();
  }
  // The condition runs without the lock, so that it may look at anything, the script included.
  if (head->ready && !head->ready()) return {};
  std::lock_guard guard(lock_);
  // The head may have been taken while the lock was free, for instance by a loop run inside the
  // condition. Comparing the pointers keeps a step from running twice.
  if (steps_.empty() || steps_.front() != head) return {};
  steps_.pop_front();
  return std::move(head->run);
}

void ScriptedPump::Run(MessageLoop& loop, WindowHandle, const std::function<bool()>& done) {
  using Steady = std::chrono::steady_clock;
  // Stalls are measured on the steady clock, because a scripted process clock may stand still
  // while the loop waits.
  auto last_news = Steady::now();
  while (!done()) {
    // Nothing sets stalled_ back to false, so outer loops and later runs on this pump return here
    // as well.
    if (stalled()) return;
    if (loop.DeliverNext()) {
      last_news = Steady::now();
      continue;
    }
    if (auto step = TakeReadyStep()) {
      step();
      last_news = Steady::now();
      continue;
    }
    const std::optional<uint64_t> due = loop.NextTimerDue();
    const auto clock = CurrentClock();
    bool advance;
    bool waiting_step;
    std::chrono::milliseconds limit;
    {
      std::lock_guard guard(lock_);
      advance = advance_to_timers_;
      waiting_step = !steps_.empty();
      limit = stall_limit_;
    }
    if (advance && due && clock->scripted()) {
      // A scripted clock of another type cannot be moved from here; the loop then falls through to
      // the wait.
      if (auto* scripted = dynamic_cast<ScriptedClock*>(clock.get())) {
        scripted->AdvanceTo(*due);
        last_news = Steady::now();
        continue;
      }
    }
    // A timer of the real clock is something to wait for, not a stall.
    std::optional<std::chrono::milliseconds> timer_wait;
    if (due && !clock->scripted()) {
      const uint64_t now = clock->Now();
      timer_wait = std::chrono::milliseconds(*due > now ? *due - now : 0);
    }
    std::unique_lock guard(lock_);
    if (!news_) {
      // The wait is what remains of the limit: with 5000 ms and the last news 1200 ms ago, 3800
      // ms. A step still in the script cuts it to 1 ms, since its condition may come true without
      // a wake, and a real timer cuts it to the time until it is due.
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(limit - (Steady::now() - last_news));
      if (waiting_step) wait = std::min(wait, std::chrono::milliseconds(1));
      if (timer_wait) wait = std::min(wait, *timer_wait);
      if (wait > std::chrono::milliseconds(0)) woken_.wait_for(guard, wait, [this] { return news_; });
    }
    const auto now = Steady::now();
    // A pending timer of the real clock counts as news even if the wait ended for another reason,
    // so the limit starts afresh on each round.
    if (news_ || timer_wait) {
      news_ = false;
      last_news = now;
      continue;
    }
    if (now - last_news >= limit) {
      stalled_ = true;
      std::fprintf(stderr, "scripted message loop: nothing happened for %lld ms with %zu step(s) left; stalled\n",
                   static_cast<long long>(limit.count()), steps_.size());
      return;
    }
  }
}

ScriptedMessageLoop::ScriptedMessageLoop() : pump_(std::make_shared<ScriptedPump>()), loop_(pump_) {}

void ScriptedMessageLoop::PostToActiveDialog(uint32_t message, uint32_t wparam) {
  // With no dialog running, or when the post fails, only a line on stderr tells of it, and the
  // script goes on.
  const WindowHandle dialog = loop_.ActiveDialog();
  if (dialog == 0 || !PostMessage(dialog, message, wparam, 0))
    std::fprintf(stderr, "scripted message loop: message %#x for a dialog, but none runs\n", message);
}

void ScriptedMessageLoop::PressKey(uint32_t virtual_key) {
  Then([this, virtual_key] { PostToActiveDialog(WM_KEYDOWN, virtual_key); });
}

void ScriptedMessageLoop::Command(uint32_t id) {
  Then([this, id] { PostToActiveDialog(WM_COMMAND, id); });
}

// `done` is asked once more after the loop has returned, so it must bear being called again after
// it has held.
bool ScriptedMessageLoop::RunUntil(const std::function<bool()>& done) {
  loop_.RunUntil(done);
  return !stalled() && done();
}

// The callback holds its own share of the record instead of `this`. record_ must stay declared
// before window_: it has to exist when the callback copies it.
RecordingWindow::RecordingWindow(WindowProc react, WindowHandle parent)
    : record_(std::make_shared<Record>()),
      window_(
          [record = record_, react = std::move(react)](const Message& message) {
            {
              std::lock_guard guard(record->lock);
              record->messages.push_back(message);
            }
            // The record's lock is already released here, so `react` may call received() or
            // Clear() without a deadlock.
            if (react) react(message);
          },
          parent) {}

std::vector<Message> RecordingWindow::received() const {
  std::lock_guard guard(record_->lock);
  return record_->messages;
}

std::vector<Message> RecordingWindow::received(uint32_t message) const {
  std::lock_guard guard(record_->lock);
  std::vector<Message> chosen;
  for (const auto& m : record_->messages)
    if (m.message == message) chosen.push_back(m);
  return chosen;
}

void RecordingWindow::Clear() {
  std::lock_guard guard(record_->lock);
  record_->messages.clear();
}

}  // namespace platform
