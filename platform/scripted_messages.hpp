#pragma once
// Window messages for tests: a pump that runs a script at the loop's idle moments and never
// hangs, and a window that records what it gets.
//
//   auto clock = std::make_shared<platform::ScriptedClock>();
//   platform::ScopedClock use_clock(clock);
//   platform::ScriptedMessageLoop script;        // this thread's loop from here on
//   platform::RecordingWindow main;              // a window that records its messages
//   script.PressKey(platform::VK_ESCAPE);        // goes to the dialog that runs by then
//   script.Then([&] { clock->Advance(20000); }); // its 20-second timer fires
//   int32_t result = platform::RunDialog(proc, main.handle());
//   EXPECT_FALSE(script.stalled());
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/window_messages.hpp"

namespace platform {

// Runs like a loop with an operator: whenever the running loop (plain or modal, at whatever
// nesting) has nothing ready to deliver, the next step of the script runs on the owner thread.
// With no step ready it waits for news from other threads (posts, the clock moving). When nothing
// at all happens for the stall limit (real time), it stalls: every running loop returns at once,
// RunDialog gives -1 and stalled() tells the test, so a test that expects what never comes fails
// instead of hanging.
class ScriptedPump final : public MessagePump {
 public:
  void Wake() override;
  void Run(MessageLoop& loop, WindowHandle dialog, const std::function<bool()>& done) override;

  // Steps run in the order given. A step with a condition stays at the head of the script until
  // the condition holds (it is looked at every millisecond while the loop waits).
  void Then(std::function<void()> step);
  void When(std::function<bool()> ready, std::function<void()> step);
  // At an idle moment with no step ready, moves a scripted process clock to the next timer due,
  // so that the loop's timers fire without a step for each. Off by default.
  void set_advance_to_timers(bool on);
  void set_stall_limit(std::chrono::milliseconds limit);
  bool stalled() const;
  size_t steps_left() const;

 private:
  struct Step {
    std::function<bool()> ready;  // empty: ready at once
    std::function<void()> run;
  };
  std::function<void()> TakeReadyStep();

  mutable std::mutex lock_;
  std::condition_variable woken_;
  bool news_ = false;
  bool stalled_ = false;
  bool advance_to_timers_ = false;
  std::chrono::milliseconds stall_limit_{5000};
  std::deque<std::shared_ptr<Step>> steps_;
};

// A message loop with a scripted pump, current on the calling thread for its lifetime.
class ScriptedMessageLoop {
 public:
  ScriptedMessageLoop();
  MessageLoop& loop() { return loop_; }
  ScriptedPump& pump() { return *pump_; }

  void Then(std::function<void()> step) { pump_->Then(std::move(step)); }
  void When(std::function<bool()> ready, std::function<void()> step) { pump_->When(std::move(ready), std::move(step)); }
  // Steps that post WM_KEYDOWN or WM_COMMAND to the dialog running when the step comes.
  void PressKey(uint32_t virtual_key);
  void Command(uint32_t id);

  // Runs until `done()` holds; false when the loop stalled first.
  bool RunUntil(const std::function<bool()>& done);
  size_t DeliverPending() { return loop_.DeliverPending(); }
  bool stalled() const { return pump_->stalled(); }

 private:
  void PostToActiveDialog(uint32_t message, uint32_t wparam);

  std::shared_ptr<ScriptedPump> pump_;
  MessageLoop loop_;
};

// A window on the calling thread that records every message it gets (WM_DESTROY included) and
// then hands it to `react`, if given. The record may be read from any thread.
class RecordingWindow {
 public:
  explicit RecordingWindow(WindowProc react = {}, WindowHandle parent = 0);
  WindowHandle handle() const { return window_.handle(); }
  std::vector<Message> received() const;
  std::vector<Message> received(uint32_t message) const;  // only those with that number
  void Clear();

 private:
  struct Record {
    mutable std::mutex lock;
    std::vector<Message> messages;
  };
  std::shared_ptr<Record> record_;
  MessageWindow window_;
};

}  // namespace platform
