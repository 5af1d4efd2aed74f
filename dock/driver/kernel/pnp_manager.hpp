#pragma once
// The Plug and Play manager's thread: device arrivals and removals reported by the bus are
// handled one after another here, never on the thread that reported them (a USB backend's
// event thread must stay free to complete the transfers a removal waits for).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace dock::driver::kernel {

class PnpManager {
 public:
  PnpManager();
  // Finishes the work already posted, then stops.
  ~PnpManager();
  PnpManager(const PnpManager&) = delete;
  PnpManager& operator=(const PnpManager&) = delete;
  void Post(std::function<void()> work);
  // Waits until everything posted so far has been handled.
  void Settle();

 private:
  void Run();
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> work_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace dock::driver::kernel
