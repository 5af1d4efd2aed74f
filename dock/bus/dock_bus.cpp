#include "dock/bus/dock_bus.hpp"

#include <atomic>

#include "dock/emulator/emulator_setting.hpp"
#include "dock/interface/records.hpp"
#include "dock/usb/libusb_bus.hpp"
#include "platform/device_notification.hpp"

namespace dock::bus {

DockBus OpenDockBus(std::string_view setting) {
  DockBus result;
  if (setting == "usb" || setting.rfind("usb:", 0) == 0) {
    if (setting.size() > 4) result.port_path = std::string(setting.substr(4));
    std::string error;
    result.bus = usb::OpenLibusbBus(&error);
    if (!result.bus) result.error = error;
#ifdef _WIN32
    result.description = "the system's dock driver or zolpipe (SETUPAPI.dll)";
#else
    result.description = "libusb";
#endif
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
