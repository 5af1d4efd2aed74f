#pragma once
// Steps of a Win32 window test, run one by one on a thread timer while whatever loop the thread
// is in (a dialog's, a menu's, a message box's, or RunSteps' own) dispatches its messages, as the
// user's input would come between them.
#include <windows.h>

#include <deque>
#include <functional>
#include <vector>

namespace songmanager::testing {

class TimedSteps {
 public:
  // The steps from the next timer on, `gap_ms` apart; `done()` holds after the last.
  static void Queue(std::vector<std::function<void()>> steps, UINT gap_ms = 150) {
    Steps().assign(steps.begin(), steps.end());
    Done() = false;
    ::SetTimer(nullptr, 0, gap_ms, &Next);
  }
  // Queues the steps and dispatches the thread's messages until they have run.
  static void Run(std::vector<std::function<void()>> steps, UINT gap_ms = 150) {
    Queue(std::move(steps), gap_ms);
    MSG message;
    while (!Done() && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
  }
  static bool done() { return Done(); }
  static void Clear() { Steps().clear(); }

 private:
  static std::deque<std::function<void()>>& Steps() {
    static std::deque<std::function<void()>> steps;
    return steps;
  }
  static bool& Done() {
    static bool done = true;
    return done;
  }
  static void CALLBACK Next(HWND, UINT, UINT_PTR timer, DWORD) {
    if (Steps().empty()) {
      ::KillTimer(nullptr, timer);
      Done() = true;
      return;
    }
    auto step = std::move(Steps().front());
    Steps().pop_front();
    step();
  }
};

}  // namespace songmanager::testing
