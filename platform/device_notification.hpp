#pragma once
// Device-change notices: a window registers for the arrivals and removals of the devices of an
// interface class and gets WM_DEVICECHANGE on its owner thread; a transport whose bus can tell
// them registers as a source of the class and broadcasts each change. A window learns from
// DeviceChangesTold whether anything tells them at all, so it looks for devices on its own only
// where nothing does.
#include <cstdint>
#include <string>

#include "platform/guid.hpp"
#include "platform/window_messages.hpp"

namespace platform {

inline constexpr uint32_t WM_DEVICECHANGE = 0x0219;       // wParam the event, lParam 0
inline constexpr uint32_t DBT_DEVNODES_CHANGED = 0x0007;
inline constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
inline constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;

using DeviceNotification = uint32_t;  // 0 names none

// Any thread. The window gets WM_DEVICECHANGE for every change of the class broadcast from now
// on until it is unregistered or gone; 0 for a window that does not exist.
DeviceNotification RegisterDeviceNotification(WindowHandle window, const Guid& interface_class);
bool UnregisterDeviceNotification(DeviceNotification notification);

using DeviceChangeSource = uint32_t;  // 0 names none
// A transport that tells the changes of the class, for as long as it is registered.
DeviceChangeSource RegisterDeviceChangeSource(const Guid& interface_class, std::string name);
void UnregisterDeviceChangeSource(DeviceChangeSource source);
bool DeviceChangesTold(const Guid& interface_class);

// Any thread: posts WM_DEVICECHANGE with `event` to every window registered for the class (a
// window gone meanwhile is dropped); the number of windows posted to.
uint32_t BroadcastDeviceChange(const Guid& interface_class, uint32_t event);

}  // namespace platform
