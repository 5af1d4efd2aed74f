#pragma once
// The terminal the program runs on: whether its standard streams are one, and the interrupt key
// (Ctrl+C) as a callback while a scope holds it.
#include <functional>

namespace platform {

bool StandardInputIsTerminal();
bool StandardOutputIsTerminal();
bool StandardErrorIsTerminal();
// The width in cells of the terminal the standard error (else output) stream shows on, as the
// terminal tells it now (it changes when the window is resized); else $COLUMNS; else 80.
unsigned TerminalColumns();

// While it lives, Ctrl+C calls `pressed` (on a thread of its own, never inside the signal)
// instead of ending the program; every press calls it again. The requests to end that a closed
// terminal or the system sends (SIGHUP, SIGTERM) count as presses too. Scopes nest: the newest one hears
// the key, and the one before it hears it again once the newest has gone.
class InterruptKeyScope {
 public:
  explicit InterruptKeyScope(std::function<void()> pressed);
  ~InterruptKeyScope();
  InterruptKeyScope(const InterruptKeyScope&) = delete;
  InterruptKeyScope& operator=(const InterruptKeyScope&) = delete;

  // Stands for a press of the key, for tests.
  static void SimulatePress();

 private:
  std::function<void()> previous_;
};

// The first signal a scope took in place of ending the program (SIGINT, SIGTERM or SIGHUP); 0
// when none came. A program that ends because of it ends with 128 + the signal's number.
int InterruptSignal();

}  // namespace platform
