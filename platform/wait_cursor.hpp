#pragma once
// The wait cursor, shown while a scope of work runs. Scopes nest and may be opened on any
// thread; the face that draws cursors is told when the first scope opens and when the last one
// closes.
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

class CursorPort {
 public:
  virtual ~CursorPort() = default;
  virtual void ShowWaitCursor(bool shown) = 0;
};

// For tests: every change, in order.
class RecordingCursor final : public CursorPort {
 public:
  void ShowWaitCursor(bool shown) override;
  std::vector<bool> changes() const;

 private:
  mutable std::mutex lock_;
  std::vector<bool> changes_;
};

// The process-wide port; null (the default) draws nothing, as on the terminal.
void SetCursorPort(std::shared_ptr<CursorPort> port);

class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

bool WaitCursorShown();

}  // namespace platform
