#include "dock/bus/dock_bus.hpp"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "dock/emulator/emulator_setting.hpp"
#include "dock/interface/records.hpp"
#include "dock/usb/libusb_bus.hpp"
#include "platform/device_notification.hpp"

namespace dock::bus {
namespace {
struct ProcessSetting {
  std::mutex mutex;
  std::string named;  // by SetDockSetting; empty: none
};
ProcessSetting& Setting() {
  static ProcessSetting* setting = new ProcessSetting;  // lives as long as the process
  return *setting;
}
}  // namespace

DockBus OpenDockBus(std::string_view setting) {
  DockBus result;
  if (setting == "usb" || setting.rfind("usb:", 0) == 0) {
    if (setting.size() > 4) result.port_path = std::string(setting.substr(4));
    std::string error;
    result.bus = usb::OpenLibusbBus(&error);
    if (!result.bus) result.error = error;
    result.description = "libusb";
    return result;
  }
  if (emulator::IsEmulatorSetting(setting)) {
    auto dock = emulator::OpenEmulatedDock(setting);
    if (!dock.bus) {
      result.error = dock.error;
      return result;
    }
    result.model = dock.model;
    result.bus = dock.bus;
    result.controls = dock.controls;
    result.identity = dock.model->settings().identity;
    result.description = "emulated dock on " + dock.model->card().path();
    return result;
  }
  result.error = "unknown dock \"" + std::string(setting) + "\": use usb, usb:PORT or emulator:IMAGE[,option=value...]";
  return result;
}

void SetDockSetting(std::string setting) {
  ProcessSetting& s = Setting();
  const std::lock_guard lock(s.mutex);
  s.named = std::move(setting);
}

std::string DockSetting() {
  {
    ProcessSetting& s = Setting();
    const std::lock_guard lock(s.mutex);
    if (!s.named.empty()) return s.named;
  }
  const char* environment = std::getenv("ZOLARIA_DOCK");
  return environment != nullptr ? environment : "";
}

DockBus OpenProcessDockBus() {
  const std::string named = DockSetting();
  const std::string chosen = named.empty() ? std::string("usb") : named;
  DockBus result = OpenDockBus(chosen);
  // The process lives on: libusb that cannot start now is started at the next discovery or open
  // instead.
  if (!result.bus && (chosen == "usb" || chosen.rfind("usb:", 0) == 0)) {
    result.bus = usb::OpenLibusbBusOnUse();
    result.error.clear();
  }
  // A window that waits for the dock hears of it from the bus the transport uses, so the dock it
  // is told of is the one the transport lists.
  if (result.bus) result.arrivals = TellDockArrivals(*result.bus, result.identity);
  return result;
}

std::shared_ptr<void> TellDockArrivals(usb::UsbBus& bus, const DockIdentity& identity) {
  // The bus keeps its watcher as long as it lives; the watcher goes quiet with the result.
  auto telling = std::make_shared<std::atomic<bool>>(true);
  const bool watching = bus.WatchHotplugOf(
      identity.vendor, identity.product, [telling](usb::HotplugEvent event, const usb::UsbDeviceInfo&) {
        if (!telling->load()) return;
        platform::BroadcastDeviceChange(GUID_DOCK_INTERFACE, event == usb::HotplugEvent::Arrived
                                                                 ? platform::DBT_DEVICEARRIVAL
                                                                 : platform::DBT_DEVICEREMOVECOMPLETE);
      });
  if (!watching) return nullptr;
  struct Told {
    explicit Told(std::shared_ptr<std::atomic<bool>> on)
        : telling(std::move(on)), source(platform::RegisterDeviceChangeSource(GUID_DOCK_INTERFACE, "dock bus")) {}
    ~Told() {
      telling->store(false);
      platform::UnregisterDeviceChangeSource(source);
    }
    Told(const Told&) = delete;
    Told& operator=(const Told&) = delete;
    std::shared_ptr<std::atomic<bool>> telling;
    platform::DeviceChangeSource source;
  };
  return std::make_shared<Told>(std::move(telling));
}

}  // namespace dock::bus
