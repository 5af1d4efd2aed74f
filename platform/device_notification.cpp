#include "platform/device_notification.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "platform/last_error.hpp"

namespace platform {
namespace {

struct Registered {
  WindowHandle window;
  Guid interface_class;
};

struct Seat {
  std::mutex lock;
  std::map<DeviceNotification, Registered> windows;
  std::map<DeviceChangeSource, std::pair<Guid, std::string>> sources;
  uint32_t next = 1;
};

Seat& seat() {
  static Seat* instance = new Seat;  // transports register from static objects of their own
  return *instance;
}

}  // namespace

DeviceNotification RegisterDeviceNotification(WindowHandle window, const Guid& interface_class) {
  if (!IsWindow(window)) return 0;
  Seat& s = seat();
  std::lock_guard guard(s.lock);
  const DeviceNotification id = s.next++;
  s.windows.emplace(id, Registered{window, interface_class});
  return id;
}

bool UnregisterDeviceNotification(DeviceNotification notification) {
  Seat& s = seat();
  std::lock_guard guard(s.lock);
  return s.windows.erase(notification) != 0;
}

DeviceChangeSource RegisterDeviceChangeSource(const Guid& interface_class, std::string name) {
  Seat& s = seat();
  std::lock_guard guard(s.lock);
  const DeviceChangeSource id = s.next++;
  s.sources.emplace(id, std::make_pair(interface_class, std::move(name)));
  return id;
}

void UnregisterDeviceChangeSource(DeviceChangeSource source) {
  Seat& s = seat();
  std::lock_guard guard(s.lock);
  s.sources.erase(source);
}

bool DeviceChangesTold(const Guid& interface_class) {
  Seat& s = seat();
  std::lock_guard guard(s.lock);
  for (const auto& [id, source] : s.sources)
    if (source.first == interface_class) return true;
  return false;
}

uint32_t BroadcastDeviceChange(const Guid& interface_class, uint32_t event) {
  std::vector<std::pair<DeviceNotification, WindowHandle>> targets;
  {
    Seat& s = seat();
    std::lock_guard guard(s.lock);
    for (const auto& [id, r] : s.windows)
      if (r.interface_class == interface_class) targets.emplace_back(id, r.window);
  }
  // Posted outside the seat's lock: a window's loop may be registering meanwhile. The caller is
  // whichever thread changed the bus, so its last-error code is left as it was.
  const uint32_t error = GetLastError();
  uint32_t posted = 0;
  std::vector<DeviceNotification> gone;
  for (const auto& [id, window] : targets) {
    if (PostMessage(window, WM_DEVICECHANGE, event, 0))
      ++posted;
    else
      gone.push_back(id);
  }
  if (!gone.empty()) {
    Seat& s = seat();
    std::lock_guard guard(s.lock);
    for (DeviceNotification id : gone) s.windows.erase(id);
  }
  SetLastError(error);
  return posted;
}

}  // namespace platform
