#include "platform/clock.hpp"

#include <chrono>
#include <thread>

namespace platform {

void Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint64_t TickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t TickCount() { return static_cast<uint32_t>(TickCount64()); }

}  // namespace platform
