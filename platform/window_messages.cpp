/*
 * Keeps every message window in one table behind one lock, each tied to the core of the loop it
 * was made on. Posting threads append to that core's queue and then wake its pump; the pump calls
 * DeliverNext on the owner thread, which takes a queued message or else a due timer under the lock
 * and runs the procedure after releasing it. A procedure may therefore post, set timers, open a
 * dialog or destroy its own window. A modal dialog is a window with an `ended` flag that a nested
 * pump run checks until it is set or the window is gone.
 */
#include "platform/window_messages.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/clock.hpp"
#include "platform/last_error.hpp"
#include "platform/terminal_pump.hpp"

namespace platform {
namespace detail {

// A thread's queue, timers and running dialogs; guarded by the window registry's lock.
struct LoopCore {
  struct Timer {
    WindowHandle window;
    uint32_t id;
    uint32_t period;
    uint64_t due;
    uint64_t order;  // set order, so that timers due at once fire in the order they were set
  };

  std::shared_ptr<MessagePump> pump;
  // Taken when the core is constructed, so a loop belongs to the thread that constructs it.
  std::thread::id owner = std::this_thread::get_id();
  std::deque<Message> queue;
  std::vector<Timer> timers;
  std::vector<WindowHandle> modal;  // innermost last
  bool alive = true;
  ClockWatchId watch = 0;
};

}  // namespace detail

namespace {

using detail::LoopCore;

// A pointer to a record is good only while the registry lock is held; code that goes on after
// unlocking copies the shared pointers out first.
struct WindowRecord {
  std::shared_ptr<LoopCore> loop;
  // Shared so that a running procedure stays alive even when it destroys its own window.
  std::shared_ptr<WindowProc> proc;
  WindowHandle parent = 0;
  bool dialog = false;
  // Separate from `result`, because every value, -1 included, may be given to EndDialog.
  bool ended = false;
  bool destroying = false;
  int32_t result = 0;
};

// One lock for every window, queue and timer keeps posting and delivery free of lock ordering.
struct Registry {
  std::mutex lock;
  std::unordered_map<WindowHandle, WindowRecord> windows;
  WindowHandle next = 0x00010010;
  uint64_t timer_order = 0;
};

Registry& registry() {
  static Registry* instance = new Registry;  // posted to by threads that outlive static objects
  return *instance;
}

thread_local MessageLoop* t_current = nullptr;

// Called with the registry lock released: the lock is not recursive, and a pump may ask for
// NextTimerDue, which takes it.
void WakeLoop(const std::shared_ptr<LoopCore>& loop) {
  if (loop && loop->pump) loop->pump->Wake();
}

void WakeLoopSoon(const std::shared_ptr<LoopCore>& loop) {
  if (loop && loop->pump) loop->pump->WakeSoon();
}

// Caller holds the registry lock.
WindowRecord* Find(Registry& r, WindowHandle window) {
  auto it = r.windows.find(window);
  return it == r.windows.end() ? nullptr : &it->second;
}

WindowHandle Create(const std::shared_ptr<LoopCore>& loop, WindowProc proc, WindowHandle parent, bool dialog) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  WindowHandle handle;
  // The counter may wrap, so 0 and handles still in use are skipped. Until it wraps, a stale
  // handle finds no window rather than a newer one.
  do {
    handle = r.next++;
  } while (handle == 0 || r.windows.count(handle) != 0);
  WindowRecord record;
  record.loop = loop;
  record.proc = std::make_shared<WindowProc>(std::move(proc));
  record.parent = parent;
  record.dialog = dialog;
  r.windows.emplace(handle, std::move(record));
  return handle;
}

// Calls the window's procedure directly on the owner thread, as the system sends a message.
void Send(WindowHandle window, uint32_t message, uint32_t wparam, uint32_t lparam) {
  std::shared_ptr<WindowProc> proc;
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    WindowRecord* record = Find(r, window);
    // A window that has gone, or one owned by another thread, gets nothing, and the caller is not
    // told.
    if (record == nullptr || record->loop->owner != std::this_thread::get_id()) return;
    proc = record->proc;
  }
  if (*proc) (*proc)({window, message, wparam, lparam});
}

// Forgets the window with its timers and queued messages; caller holds the registry lock.
void Forget(Registry& r, WindowHandle window) {
  auto it = r.windows.find(window);
  if (it == r.windows.end()) return;
  LoopCore& loop = *it->second.loop;
  std::erase_if(loop.timers, [window](const LoopCore::Timer& t) { return t.window == window; });
  std::erase_if(loop.queue, [window](const Message& m) { return m.window == window; });
  std::erase(loop.modal, window);
  // The record goes last, since `loop` is reached through the shared pointer it holds.
  r.windows.erase(it);
}

// Works in three steps: mark the window under the lock, send WM_DESTROY unlocked, then forget it
// under the lock again. Without `deliver_destroy` any thread may call it.
bool Remove(WindowHandle window, bool deliver_destroy) {
  Registry& r = registry();
  std::shared_ptr<LoopCore> loop;
  {
    std::lock_guard guard(r.lock);
    WindowRecord* record = Find(r, window);
    if (record == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    if (deliver_destroy && record->loop->owner != std::this_thread::get_id()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    // A WM_DESTROY handler that destroys its own window again ends here, so the message is not
    // sent twice.
    if (record->destroying) return true;
    record->destroying = true;
    loop = record->loop;
  }
  // The window is still registered now, so its handler can use the handle; what it posts to itself
  // is dropped by Forget.
  if (deliver_destroy) Send(window, WM_DESTROY, 0, 0);
  {
    std::lock_guard guard(r.lock);
    Forget(r, window);
  }
  WakeLoop(loop);  // a loop waiting for a dialog that went away must look again
  return true;
}

// A window that no longer exists counts as finished, or a modal loop would wait forever for a
// dialog destroyed without EndDialog.
bool DialogFinished(WindowHandle dialog) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  const WindowRecord* record = Find(r, dialog);
  return record == nullptr || record->ended;
}

}  // namespace

MessageLoop::MessageLoop(std::shared_ptr<MessagePump> pump) : core_(std::make_shared<LoopCore>()), previous_(t_current) {
  core_->pump = std::move(pump);
  // The clock's callback holds the core weakly, so the watch does not keep it alive. Waking on a
  // clock change lets the pump look at the timers again.
  std::weak_ptr<LoopCore> weak = core_;
  core_->watch = WatchClock([weak] {
    if (auto loop = weak.lock()) WakeLoop(loop);
  });
  t_current = this;
}

MessageLoop::~MessageLoop() {
  UnwatchClock(core_->watch);
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    core_->alive = false;
    // Handles are gathered first because Forget erases from the map being walked. These windows go
    // without a WM_DESTROY.
    std::vector<WindowHandle> mine;
    for (const auto& [handle, record] : r.windows)
      if (record.loop == core_) mine.push_back(handle);
    for (WindowHandle handle : mine) Forget(r, handle);
    core_->queue.clear();
  }
  if (t_current == this) t_current = previous_;
}

bool MessageLoop::DeliverNext() {
  if (std::this_thread::get_id() != core_->owner) return false;
  // The clock is read before the registry lock is taken, here and in SetTimer, so the two are not
  // nested.
  const uint64_t now = CurrentClock()->Now();
  Message message;
  std::shared_ptr<WindowProc> proc;
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Entries that name no window of this loop are dropped without counting as a delivery.
    while (!proc && !core_->queue.empty()) {
      message = core_->queue.front();
      core_->queue.pop_front();
      const WindowRecord* record = Find(r, message.window);
      if (record != nullptr && record->loop == core_) proc = record->proc;
    }
    if (!proc) {
      LoopCore::Timer* due = nullptr;
      for (auto& timer : core_->timers) {
        if (timer.due > now) continue;
        // The earliest due wins, then the lowest set order: with timers due at 100, 90 (order 5)
        // and 90 (order 2), the last one fires.
        if (due == nullptr || timer.due < due->due || (timer.due == due->due && timer.order < due->order)) due = &timer;
      }
      if (due == nullptr) return false;
      // Counted from now, not from the missed moment: a timer due at 100 with period 50, reached
      // at 270, fires once and is next due at 320. This is settled before the procedure runs,
      // since that may change the timer list and leave `due` dangling.
      due->due = now + due->period;
      message = {due->window, WM_TIMER, due->id, 0};
      // Find cannot fail here, because Forget removes a window's timers together with its record
      // under the same lock.
      proc = Find(r, due->window)->proc;
    }
  }
  if (*proc) (*proc)(message);
  return true;
}

// Returns only once the queue is empty and no timer is due, so messages that handlers post
// meanwhile are delivered and counted too.
size_t MessageLoop::DeliverPending() {
  size_t delivered = 0;
  while (DeliverNext()) ++delivered;
  return delivered;
}

void MessageLoop::RunUntil(const std::function<bool()>& done) {
  if (std::this_thread::get_id() != core_->owner) return;
  core_->pump->Run(*this, 0, done);
}

// The moment may already have passed; the result is empty when the loop has no timers.
std::optional<uint64_t> MessageLoop::NextTimerDue() const {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  std::optional<uint64_t> next;
  for (const auto& timer : core_->timers)
    if (!next || timer.due < *next) next = timer.due;
  return next;
}

WindowHandle MessageLoop::ActiveDialog() const {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  return core_->modal.empty() ? 0 : core_->modal.back();
}

MessagePump& MessageLoop::pump() const { return *core_->pump; }

std::thread::id MessageLoop::owner() const { return core_->owner; }

MessageLoop& CurrentMessageLoop() {
  if (t_current != nullptr) return *t_current;
  thread_local std::unique_ptr<MessageLoop> fallback;
  // The constructor makes the new loop current, so later calls return it from the first line. It
  // lives until the thread ends.
  fallback = std::make_unique<MessageLoop>(std::make_shared<TerminalPump>());
  return *fallback;
}

WindowHandle CreateMessageWindow(WindowProc proc, WindowHandle parent) {
  return Create(CurrentMessageLoop().core(), std::move(proc), parent, false);
}

bool DestroyMessageWindow(WindowHandle window) { return Remove(window, true); }

bool IsWindow(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  return Find(r, window) != nullptr;
}

// 0 means either no parent or no such window; the last error is not set.
WindowHandle GetParent(WindowHandle window) {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  const WindowRecord* record = Find(r, window);
  return record == nullptr ? 0 : record->parent;
}

namespace {

bool Post(const Message& posted, bool quiet) {
  std::shared_ptr<LoopCore> loop;
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const WindowRecord* record = Find(r, posted.window);
    if (record == nullptr || !record->loop->alive) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    loop = record->loop;
    // Quiet and plain posts share this queue, so the order in which posters take the lock is the
    // delivery order; `quiet` changes only the wake.
    loop->queue.push_back(posted);
  }
  if (quiet) {
    WakeLoopSoon(loop);
  } else {
    WakeLoop(loop);
  }
  return true;
}

}  // namespace

bool PostMessage(WindowHandle window, uint32_t message, uint32_t wparam, uint32_t lparam) {
  return Post({window, message, wparam, lparam}, false);
}

bool PostMessageQuietly(WindowHandle window, uint32_t message, uint32_t wparam, uint32_t lparam) {
  return Post({window, message, wparam, lparam}, true);
}

bool SetTimer(WindowHandle window, uint32_t id, uint32_t elapse_ms) {
  // An `elapse_ms` of 3 or 0 becomes 10, and the first WM_TIMER is due that long from now.
  const uint32_t period = std::max(elapse_ms, USER_TIMER_MINIMUM);
  const uint64_t now = CurrentClock()->Now();
  std::shared_ptr<LoopCore> loop;
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const WindowRecord* record = Find(r, window);
    if (record == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    loop = record->loop;
    // A restarted timer is replaced and gets a new set order, so it fires after older timers due
    // at the same moment.
    std::erase_if(loop->timers, [&](const LoopCore::Timer& t) { return t.window == window && t.id == id; });
    loop->timers.push_back({window, id, period, now + period, r.timer_order++});
  }
  // The pump may be waiting for a later moment than the new timer's and must work out its wait
  // again.
  WakeLoop(loop);
  return true;
}

bool KillTimer(WindowHandle window, uint32_t id) {
  std::shared_ptr<LoopCore> loop;
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const WindowRecord* record = Find(r, window);
    if (record == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    loop = record->loop;
    const size_t removed =
        std::erase_if(loop->timers, [&](const LoopCore::Timer& t) { return t.window == window && t.id == id; });
    // No last error is set here, unlike for an unknown window.
    if (removed == 0) return false;
  }
  WakeLoop(loop);
  return true;
}

int32_t RunDialog(WindowProc proc, WindowHandle parent) {
  MessageLoop& loop = CurrentMessageLoop();
  const WindowHandle dialog = Create(loop.core(), std::move(proc), parent, true);
  Send(dialog, WM_INITDIALOG, 0, 0);
  // A dialog ended or destroyed during WM_INITDIALOG is never shown, and so gets no hide message
  // either.
  const bool shown = !DialogFinished(dialog);
  if (shown) Send(dialog, WM_SHOWWINDOW, 1, 0);
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Pushing makes this the active dialog. One destroyed by its own procedure is left out, since
    // Forget has already run for it.
    if (Find(r, dialog) != nullptr) loop.core()->modal.push_back(dialog);
  }
  loop.pump().Run(loop, dialog, [dialog] { return DialogFinished(dialog); });
  int32_t result = -1;
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Erased by value, since Forget may already have taken it off when the dialog was destroyed
    // inside the loop.
    std::erase(loop.core()->modal, dialog);
    // The result must be read before Remove drops the record; it stays -1 if the dialog was
    // destroyed or the pump returned early.
    const WindowRecord* record = Find(r, dialog);
    if (record != nullptr && record->ended) result = record->result;
  }
  if (shown) Send(dialog, WM_SHOWWINDOW, 0, 0);
  Remove(dialog, true);
  return result;
}

// Only records the end and wakes the loop; RunDialog, on the owner thread, hides and removes the
// window. After calls with 1 and then 2 both return true and the result is 1.
bool EndDialog(WindowHandle dialog, int32_t result) {
  std::shared_ptr<LoopCore> loop;
  {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    WindowRecord* record = Find(r, dialog);
    if (record == nullptr || !record->dialog) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    // The first end decides; the loop may not have seen it yet.
    if (!record->ended) {
      record->ended = true;
      record->result = result;
    }
    loop = record->loop;
  }
  WakeLoop(loop);
  return true;
}

MessageWindow::MessageWindow(WindowProc proc, WindowHandle parent)
    : handle_(CreateMessageWindow(std::move(proc), parent)) {}

MessageWindow::~MessageWindow() {
  // The caller's last error is kept, so leaving a scope does not overwrite the error of a call
  // made before it. A window already destroyed fails with another code and is not tried again.
  const uint32_t error = GetLastError();
  // Off the owner thread the window goes without its WM_DESTROY.
  if (!Remove(handle_, true) && GetLastError() == ERROR_ACCESS_DENIED) Remove(handle_, false);
  SetLastError(error);
}

}  // namespace platform
