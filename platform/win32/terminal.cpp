#include "platform/terminal.hpp"

#include <atomic>
#include <cstdlib>
#include <csignal>
#include <mutex>
#include <thread>

#include "platform/win32/system.hpp"

namespace platform {
namespace {

bool IsConsole(DWORD which) {
  HANDLE handle = ::GetStdHandle(which);
  DWORD mode = 0;
  return handle != nullptr && handle != win32::Handle::kInvalid() && ::GetFileType(handle) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(handle, &mode);
}

// The system calls the console's control handler on a thread of its own, where locks and posts
// are allowed, so the scope's callback is called right there.
struct InterruptRelay {
  std::mutex lock;
  std::function<void()> pressed;  // the newest scope's
  bool installed = false;
  std::atomic<int> first_signal{0};

  static BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;  // closing, logging off: the default
    std::function<void()> call;
    {
      InterruptRelay& relay = Relay();
      std::lock_guard guard(relay.lock);
      call = relay.pressed;
    }
    if (!call) return FALSE;
    // Ctrl+C and Ctrl+Break stand for SIGINT, as the C library numbers it here.
    int none = 0;
    Relay().first_signal.compare_exchange_strong(none, SIGINT);
    call();
    return TRUE;
  }
  static InterruptRelay& Relay() {
    static InterruptRelay* relay = new InterruptRelay;  // a handler thread may outlive static destruction
    return *relay;
  }
};

}  // namespace

bool StandardInputIsTerminal() { return IsConsole(STD_INPUT_HANDLE); }
bool StandardOutputIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }
bool StandardErrorIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

// The console window's width as the console tells it now.
unsigned TerminalColumns() {
  for (const DWORD which : {STD_ERROR_HANDLE, STD_OUTPUT_HANDLE}) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(which), &info)) {
      const int width = info.srWindow.Right - info.srWindow.Left + 1;
      if (width > 0) return static_cast<unsigned>(width);
    }
  }
  if (const char* columns = std::getenv("COLUMNS")) {
    const long n = std::strtol(columns, nullptr, 10);
    if (n > 0 && n < 10000) return static_cast<unsigned>(n);
  }
  return 80;
}

InterruptKeyScope::InterruptKeyScope(std::function<void()> pressed) {
  InterruptRelay& relay = InterruptRelay::Relay();
  std::lock_guard guard(relay.lock);
  previous_ = std::move(relay.pressed);
  relay.pressed = std::move(pressed);
  if (!relay.installed) relay.installed = ::SetConsoleCtrlHandler(&InterruptRelay::OnControl, TRUE) != 0;
}

InterruptKeyScope::~InterruptKeyScope() {
  InterruptRelay& relay = InterruptRelay::Relay();
  std::lock_guard guard(relay.lock);
  relay.pressed = std::move(previous_);
  if (!relay.pressed && relay.installed) {
    ::SetConsoleCtrlHandler(&InterruptRelay::OnControl, FALSE);
    relay.installed = false;
  }
}

int InterruptSignal() { return InterruptRelay::Relay().first_signal.load(); }

// As the system delivers the key: to the handler, on a thread of its own. (A console event
// would reach every process on the console, the test runner's too.)
void InterruptKeyScope::SimulatePress() {
  std::thread([] { InterruptRelay::OnControl(CTRL_C_EVENT); }).detach();
}

}  // namespace platform
