#include "dock/shim/dock_bus_setting.hpp"

#include <cstdlib>

#include "dock/emulator/emulator_setting.hpp"
#include "dock/usb/libusb_bus.hpp"
#include "platform/device_calls.hpp"
#include "platform/device_discovery.hpp"

namespace dock::shim {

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

Zolpipe& ProcessZolpipe() {
  struct Loaded {
    DockBus bus;
    std::unique_ptr<Zolpipe> pipe;
    Loaded() {
      const char* setting = std::getenv("ZOLARIA_DOCK");
      const std::string_view chosen = setting != nullptr && *setting != '\0' ? setting : "usb";
      bus = OpenDockBus(chosen);
      // The process lives on: libusb that cannot start now is started at the next discovery or
      // open instead.
      if (!bus.bus && (chosen == "usb" || chosen.rfind("usb:", 0) == 0)) bus.bus = usb::OpenLibusbBusOnUse();
      ZolpipeOptions options;
      options.identity = bus.identity;
      options.port_path = bus.port_path;
      pipe = std::make_unique<Zolpipe>(bus.bus, options);
    }
  };
  static Loaded* loaded = new Loaded;  // lives as long as the process, like a loaded library
  return *loaded->pipe;
}

namespace {
// Loading the library makes "\\.\ZOLPIPE" known to the platform's device calls, so callers open
// and drive the dock with CreateFileA, DeviceIoControl, ReadFile, WriteFile and CloseHandle; the
// process's zolpipe itself comes up at the first open.
const platform::DeviceProviderId kZolpipeProvider = platform::RegisterDeviceProvider(
    {"zolpipe", IsZolpipePath, [](const std::string& path) { return ProcessZolpipe().Open(path); }});
// Its dock is listed by the discovery seat, so the card library finds it with the setup calls.
const platform::DeviceInterfaceProviderId kZolpipeDocks =
    platform::RegisterDeviceInterfaceProvider(Zolpipe::InterfaceProvider(ProcessZolpipe));
}  // namespace

}  // namespace dock::shim
