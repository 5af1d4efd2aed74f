#pragma once
// Window messages: targets that any thread may post to, handled on the thread that owns them in
// posting order; window timers; modal dialog loops that keep posted messages and timers flowing
// for every window of the thread while they run.
//
// A window here is only a message target: a 32-bit handle and a procedure. What draws it, if
// anything, is a face's business. Every thread that owns windows has one MessageLoop, and the
// loop is driven by a MessagePump: the adapter of whatever runs the thread (Qt, the terminal, a
// test script). The loop keeps the queue, the timers and the dialogs; a pump only wakes up,
// waits, and calls DeliverNext.
//
// The names follow the system's where they are the system's (PostMessage, SetTimer, EndDialog,
// WM_TIMER); a system build keeps its own headers out of the files that include this one.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace platform {

using WindowHandle = uint32_t;  // 0 names no window

inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_SHOWWINDOW = 0x0018;  // wParam 1 shown, 0 hidden
inline constexpr uint32_t WM_KEYDOWN = 0x0100;     // wParam the virtual key
inline constexpr uint32_t WM_INITDIALOG = 0x0110;
inline constexpr uint32_t WM_COMMAND = 0x0111;     // wParam the control or command id
inline constexpr uint32_t WM_TIMER = 0x0113;       // wParam the timer id
inline constexpr uint32_t WM_USER = 0x0400;        // the first number free for a program's own messages

inline constexpr uint32_t VK_RETURN = 0x0D;
inline constexpr uint32_t VK_ESCAPE = 0x1B;

inline constexpr int32_t IDOK = 1;
inline constexpr int32_t IDCANCEL = 2;

inline constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;

// Timers run at least this often apart, as on the system.
inline constexpr uint32_t USER_TIMER_MINIMUM = 10;

// The longest a quiet post waits for its loop to look (below a screen's refresh).
inline constexpr uint32_t kQuietPostWaitMs = 5;

struct Message {
  WindowHandle window = 0;
  uint32_t message = 0;
  uint32_t wparam = 0;
  uint32_t lparam = 0;
  bool operator==(const Message&) const = default;
};

// Runs on the window's owner thread, for every message the window gets.
using WindowProc = std::function<void(const Message& message)>;

class MessageLoop;

// What an adapter supplies to run a thread's message loop.
class MessagePump {
 public:
  virtual ~MessagePump() = default;
  // Any thread, at any time: the loop has news (a message posted, a timer set or killed, a dialog
  // ended, the clock moved). Must be cheap and must never wait for the owner thread.
  virtual void Wake() = 0;
  // Any thread: news that may wait up to kQuietPostWaitMs (a quiet post). A pump that has just
  // delivered something may gather such news for that long and deliver it together, rather than
  // be woken for each; an idle one must be woken as by Wake.
  virtual void WakeSoon() { Wake(); }
  // Owner thread: deliver with loop.DeliverNext() until `done()` holds, checking `done()` before
  // every delivery, so that what follows the end of a dialog is delivered by the loop outside
  // it. When nothing is ready, wait for Wake or for loop.NextTimerDue() (a moment of
  // CurrentClock(): a real interval for the real clock, the next Wake for a scripted one).
  // `dialog` is the dialog this loop runs for, 0 for a plain loop. Nested calls run nested loops.
  virtual void Run(MessageLoop& loop, WindowHandle dialog, const std::function<bool()>& done) = 0;
};

namespace detail {
struct LoopCore;
}

// The calling thread's message loop from construction to destruction. A loop made on a thread
// that has one already stands in for it until it goes; windows live on the loop that was
// current when they were made, and go with it.
class MessageLoop {
 public:
  explicit MessageLoop(std::shared_ptr<MessagePump> pump);
  ~MessageLoop();
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;

  // Owner thread only (elsewhere they deliver nothing). Delivers the oldest posted message, or
  // when none is queued the most overdue timer, and reports whether it delivered anything. A
  // timer that fell due several times over fires once and is due again one period later.
  bool DeliverNext();
  // Delivers until nothing is ready; the number delivered.
  size_t DeliverPending();
  // Runs the loop through the pump until `done()` holds. `done()` is looked at after each
  // delivery and each Wake, so what makes it true must come as a message, a timer or a Wake.
  void RunUntil(const std::function<bool()>& done);

  // The earliest moment (CurrentClock() milliseconds) at which a timer of this loop is due.
  std::optional<uint64_t> NextTimerDue() const;
  // The innermost dialog whose modal loop is running on this loop, 0 when none: where a face
  // delivers the keys the user presses.
  WindowHandle ActiveDialog() const;
  MessagePump& pump() const;
  std::thread::id owner() const;

  const std::shared_ptr<detail::LoopCore>& core() const { return core_; }

 private:
  std::shared_ptr<detail::LoopCore> core_;
  MessageLoop* previous_;
};

// The calling thread's loop; a thread without one gets a terminal loop at its first use.
MessageLoop& CurrentMessageLoop();

// Makes a window on the calling thread's loop. `parent` is kept for the window's owner (message
// boxes, the parent of a dialog); 0 for none.
WindowHandle CreateMessageWindow(WindowProc proc, WindowHandle parent = 0);
// Owner thread only (ERROR_ACCESS_DENIED elsewhere): delivers WM_DESTROY, then the window, its
// timers and its queued messages are gone and posts to the handle fail.
bool DestroyMessageWindow(WindowHandle window);
bool IsWindow(WindowHandle window);
WindowHandle GetParent(WindowHandle window);

// Any thread. Queues the message for the window's owner thread; false with
// ERROR_INVALID_WINDOW_HANDLE when the window does not exist (or no longer does), which changes
// nothing else. Messages to one window are delivered in the order they were posted.
bool PostMessage(WindowHandle window, uint32_t message, uint32_t wparam, uint32_t lparam);
// As PostMessage, in the same order with the others, but the owner thread may take up to
// kQuietPostWaitMs to look at it: a loop that is busy delivering gathers such posts instead of
// being woken for each. For streams of posts faster than anyone can see (a transfer's progress).
bool PostMessageQuietly(WindowHandle window, uint32_t message, uint32_t wparam, uint32_t lparam);

// Any thread. The window gets WM_TIMER (wParam `id`) on its owner thread every `elapse_ms`
// (at least USER_TIMER_MINIMUM) of CurrentClock(), counted from now; setting an id that runs
// already starts it again with the new period. Timer messages come only when no posted message
// is waiting, and none comes after KillTimer.
bool SetTimer(WindowHandle window, uint32_t id, uint32_t elapse_ms);
// False when the window has no such timer.
bool KillTimer(WindowHandle window, uint32_t id);

// Runs a modal dialog on the calling thread: makes the window, delivers WM_INITDIALOG and
// WM_SHOWWINDOW (1), runs a modal loop until EndDialog, delivers WM_SHOWWINDOW (0) and
// WM_DESTROY, and returns the value given to EndDialog; -1 when the loop ended without it (a
// scripted loop that stalled, or the loop went away). While it runs every window of the thread
// keeps getting its posted messages and timers, and a dialog may run another inside it.
int32_t RunDialog(WindowProc proc, WindowHandle parent = 0);
// Any thread, also from WM_INITDIALOG: ends the dialog's modal loop with `result` at its next
// turn. False when the window is not a running dialog.
bool EndDialog(WindowHandle dialog, int32_t result);

// A window owned by a scope: made on the calling thread's loop, destroyed with the object.
class MessageWindow {
 public:
  explicit MessageWindow(WindowProc proc, WindowHandle parent = 0);
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;
  WindowHandle handle() const { return handle_; }

 private:
  WindowHandle handle_;
};

}  // namespace platform
