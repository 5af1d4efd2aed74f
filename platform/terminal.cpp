#include "platform/terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <iterator>
#include <mutex>
#include <thread>

namespace platform {

bool StandardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }
bool StandardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }
bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

unsigned TerminalColumns() {
  for (const int fd : {STDERR_FILENO, STDOUT_FILENO}) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  }
  if (const char* columns = std::getenv("COLUMNS")) {
    const long n = std::strtol(columns, nullptr, 10);
    if (n > 0 && n < 10000) return static_cast<unsigned>(n);
  }
  return 80;
}

namespace {

// The signal handler only writes a byte into a pipe; a thread of ours reads it and calls the
// scope's callback, where locks and posts are allowed.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct InterruptRelay {
  std::mutex lock;
  std::function<void()> pressed;  // the newest scope's
  int pipe_fds[2] = {-1, -1};
  struct sigaction old_actions[std::size(kEndingSignals)] {};
  bool installed = false;
  std::thread reader;
  std::atomic<int> first_signal{0};

  void Install() {
    if (installed) return;
    if (pipe_fds[0] < 0) {
      if (::pipe(pipe_fds) != 0) return;
      ::fcntl(pipe_fds[1], F_SETFL, ::fcntl(pipe_fds[1], F_GETFL) | O_NONBLOCK);
      reader = std::thread([this] { Read(); });
      reader.detach();  // lives as long as the process
    }
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    installed = true;
    for (size_t k = 0; k < std::size(kEndingSignals); ++k)
      installed = ::sigaction(kEndingSignals[k], &action, &old_actions[k]) == 0 && installed;
  }
  void Uninstall() {
    if (!installed) return;
    for (size_t k = 0; k < std::size(kEndingSignals); ++k) ::sigaction(kEndingSignals[k], &old_actions[k], nullptr);
    installed = false;
  }
  void Read() {
    for (;;) {
      char byte = 0;
      const ssize_t got = ::read(pipe_fds[0], &byte, 1);
      if (got < 0) continue;
      if (got == 0) return;
      std::function<void()> call;
      {
        std::lock_guard guard(lock);
        call = pressed;
      }
      if (call) call();
    }
  }
  void Press() {
    const char byte = 1;
    if (pipe_fds[1] >= 0) [[maybe_unused]] ssize_t written = ::write(pipe_fds[1], &byte, 1);
  }
  static void OnSignal(int);
};

InterruptRelay& Relay() {
  static InterruptRelay* relay = new InterruptRelay;  // the reader thread may outlive static destruction
  return *relay;
}

void InterruptRelay::OnSignal(int signal) {
  int none = 0;
  Relay().first_signal.compare_exchange_strong(none, signal);
  Relay().Press();
}

}  // namespace

InterruptKeyScope::InterruptKeyScope(std::function<void()> pressed) {
  InterruptRelay& relay = Relay();
  std::lock_guard guard(relay.lock);
  previous_ = std::move(relay.pressed);
  relay.pressed = std::move(pressed);
  relay.Install();
}

InterruptKeyScope::~InterruptKeyScope() {
  InterruptRelay& relay = Relay();
  std::lock_guard guard(relay.lock);
  relay.pressed = std::move(previous_);
  if (!relay.pressed) relay.Uninstall();
}

void InterruptKeyScope::SimulatePress() { ::raise(SIGINT); }

int InterruptSignal() { return Relay().first_signal.load(); }

}  // namespace platform
