#pragma once
// The status monitor: one thread per open dock that waits on the four events the dock's transport
// sets and tells the interested windows with WM_DOCK_STATUS (wParam the event slot, lParam the
// alternate setting). It also keeps the device state honest: the connected flag is cleared when
// the watch leaves or the dock goes, and the device is closed when the dock goes.
#include <cstdint>

#include "cardlib/access/device_state.hpp"
#include "platform/window_messages.hpp"

namespace cardlib {

inline constexpr uint32_t WM_DOCK_STATUS = platform::WM_USER + 100;
static_assert(WM_DOCK_STATUS == 1124);

inline constexpr uint32_t kMonitorStatusAttempts = 3;
inline constexpr uint32_t kDownloadDialogPostWaitMs = 300;
inline constexpr uint32_t kListeningPollMs = 5;  // before the main window hears the same slot

inline constexpr uint32_t kMonitorReadyWaitMs = 2000;

// The main window of a dock and its monitor: a window starts the monitor that posts to it and
// returns once the monitor has registered its events with the dock (or has ended, or after
// kMonitorReadyWaitMs), so that a connection asked for next is heard; 0 stops it (the device
// stays open). A monitor that is still running keeps serving the window now stored instead of
// being started twice.
void NotifyStatusWindow(DeviceState& state, WindowHandle window);

// Starts the monitor thread of an open dock.
void StartStatusMonitor(DeviceState& state);
// Ends the monitor: clears the main window, wakes the thread through slot 0, waits for it to
// end and only then closes the events. Nothing happens for a monitor that never started.
void StopStatusMonitor(DeviceState& state);
bool StatusMonitorRunning(const DeviceState& state);
// Waits until the monitor has registered its events with the dock, so that what the dock reports
// from then on reaches the windows; false when the monitor ended first or the time ran out. A
// connect request sent before the registration is not reported: the dock forgets it then.
bool WaitStatusMonitorListening(const DeviceState& state, uint32_t timeout_ms);

}  // namespace cardlib
