#pragma once
// The terminal's message pump: the command line's own loop, which waits on a condition for posts
// and for the next timer of the process clock. Right after delivering it gathers quiet posts
// for kQuietPostWaitMs instead of being woken for each.
#include <condition_variable>
#include <mutex>

#include "platform/window_messages.hpp"

namespace platform {

class TerminalPump final : public MessagePump {
 public:
  void Wake() override;
  void WakeSoon() override;
  void Run(MessageLoop& loop, WindowHandle dialog, const std::function<bool()>& done) override;

 private:
  std::mutex lock_;
  std::condition_variable woken_;
  bool news_ = false;
  bool gathering_ = false;  // waiting at most kQuietPostWaitMs: a quiet post needs no wake
};

}  // namespace platform
