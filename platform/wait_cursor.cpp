#include "platform/wait_cursor.hpp"

namespace platform {
namespace {

struct CursorState {
  std::mutex lock;
  std::shared_ptr<CursorPort> port;
  int depth = 0;
};

CursorState& state() {
  static CursorState* instance = new CursorState;
  return *instance;
}

}  // namespace

void RecordingCursor::ShowWaitCursor(bool shown) {
  std::lock_guard guard(lock_);
  changes_.push_back(shown);
}

std::vector<bool> RecordingCursor::changes() const {
  std::lock_guard guard(lock_);
  return changes_;
}

void SetCursorPort(std::shared_ptr<CursorPort> port) {
  CursorState& s = state();
  std::lock_guard guard(s.lock);
  s.port = std::move(port);
}

// The port is called under the lock, so that its changes arrive in the order the scopes made them.
WaitCursor::WaitCursor() {
  CursorState& s = state();
  std::lock_guard guard(s.lock);
  if (s.depth++ == 0 && s.port) s.port->ShowWaitCursor(true);
}

WaitCursor::~WaitCursor() {
  CursorState& s = state();
  std::lock_guard guard(s.lock);
  if (--s.depth == 0 && s.port) s.port->ShowWaitCursor(false);
}

bool WaitCursorShown() {
  CursorState& s = state();
  std::lock_guard guard(s.lock);
  return s.depth > 0;
}

}  // namespace platform
