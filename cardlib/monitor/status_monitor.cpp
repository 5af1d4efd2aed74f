#include "cardlib/monitor/status_monitor.hpp"

#include <array>
#include <chrono>
#include <thread>

#include "cardlib/access/card_access.hpp"
#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/clock.hpp"
#include "platform/device_calls.hpp"
#include "platform/event.hpp"

namespace cardlib {
namespace {

void Post(WindowHandle window, int slot, const DeviceState& state) {
  if (window != 0)
    platform::PostMessage(window, WM_DOCK_STATUS, static_cast<uint32_t>(slot), state.alternate_setting.load());
}

// Creates, resets and registers the four events; false when the dock refuses them.
bool RegisterEvents(DeviceState& state, std::array<platform::Event*, dock::kDockEventSlots>& waited) {
  dock::DockEventSet set;
  {
    std::lock_guard guard(state.monitor.lock);
    for (size_t slot = 0; slot < waited.size(); ++slot) {
      auto event = platform::Event::Create(true, false);
      event->Reset();
      set.events[slot] = event->handle();
      waited[slot] = event.get();
      state.monitor.events[slot] = std::move(event);
    }
  }
  const auto in = set.Encode();
  std::array<uint8_t, dock::DockEventSet::kSize> out{};
  return platform::DeviceIoControl(state.device.load(), dock::IOCTL_DOCK_REGISTER_EVENTS, in, out, nullptr);
}

void MonitorMain(DeviceState& state) {
  std::array<uint8_t, dock::WatchStatus::kSize> in{}, status{};
  bool answered = false;
  for (uint32_t attempt = 0; attempt < kMonitorStatusAttempts && !answered; ++attempt)
    answered = platform::DeviceIoControl(state.device.load(), dock::IOCTL_DOCK_GET_WATCH_STATUS, in, status, nullptr);
  if (!answered) return;
  // A watch already in the dock is reported like one arriving, whatever the link flag says.
  if ((status[0] & dock::WATCH_PRESENT) != 0) Post(state.main_window.load(), dock::DOCK_EVENT_WATCH_ATTACHED, state);

  // The events outlive this thread: the stopper closes them after it has joined.
  std::array<platform::Event*, dock::kDockEventSlots> events{};
  if (!RegisterEvents(state, events)) return;
  state.monitor.listening = true;

  for (;;) {
    // A stop that came before the events were there found nothing to wake; it is seen here.
    if (state.main_window.load() == 0) return;
    const auto woken = platform::WaitForAny(events, platform::INFINITE);
    if (!woken) continue;
    const int slot = static_cast<int>(*woken);
    for (auto* event : events) event->Reset();
    if (state.main_window.load() == 0) return;

    Post(state.connection_dialog_window.load(), slot, state);
    if (slot == dock::DOCK_EVENT_CONNECTED) continue;
    if (slot == dock::DOCK_EVENT_WATCH_REMOVED) state.connected_flag = 0;
    const WindowHandle download = state.download_dialog_window.load();
    if (download != 0) {
      Post(download, slot, state);
      platform::Sleep(kDownloadDialogPostWaitMs);
    }
    if (state.link_flag.load() == 0) Post(state.main_window.load(), slot, state);
    if (slot == dock::DOCK_EVENT_DEVICE_GONE) {
      state.connected_flag = 0;
      CloseDevice(state);
      return;
    }
  }
}

}  // namespace

void StartStatusMonitor(DeviceState& state) {
  MonitorThread& monitor = state.monitor;
  if (monitor.running.load()) return;
  if (monitor.thread.joinable()) monitor.Stop();  // an earlier monitor that has ended
  monitor.running = true;
  try {
    monitor.thread = std::thread([&state] {
      MonitorMain(state);
      state.monitor.listening = false;
      state.monitor.running = false;
    });
  } catch (const std::system_error&) {
    monitor.running = false;
  }
}

void StopStatusMonitor(DeviceState& state) {
  state.main_window = 0;
  state.monitor.Stop();
}

void NotifyStatusWindow(DeviceState& state, WindowHandle window) {
  state.main_window = window;
  if (window == 0) {
    state.monitor.Stop();
    return;
  }
  StartStatusMonitor(state);
  // A connection asked for before the events are registered is never reported, so the caller
  // gets the monitor only once it listens. The bound is real time: a test's scripted clock must
  // not cut it short.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMonitorReadyWaitMs);
  while (!state.monitor.listening.load() && state.monitor.running.load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

bool StatusMonitorRunning(const DeviceState& state) { return state.monitor.running.load(); }

bool WaitStatusMonitorListening(const DeviceState& state, uint32_t timeout_ms) {
  const uint64_t until = platform::TickCount64() + timeout_ms;
  for (;;) {
    if (state.monitor.listening.load()) return true;
    if (!state.monitor.running.load() || platform::TickCount64() >= until) return false;
    platform::Sleep(kListeningPollMs);
  }
}

}  // namespace cardlib
