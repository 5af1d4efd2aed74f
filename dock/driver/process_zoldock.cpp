#include <cstdlib>

#include "dock/driver/zoldock.hpp"
#include "dock/shim/dock_bus_setting.hpp"
#include "platform/device_calls.hpp"

namespace dock::driver {

ZolDock& ProcessZolDock() {
  struct Loaded {
    shim::DockBus bus;
    std::unique_ptr<ZolDock> dock;
    Loaded() {
      const char* setting = std::getenv("ZOLARIA_DOCK");
      bus = shim::OpenDockBus(setting != nullptr && *setting != '\0' ? setting : "usb");
      ZolDockOptions options;
      options.identity = bus.identity;
      options.publish_interfaces = true;
      dock = std::make_unique<ZolDock>(bus.bus, options);
      dock->Settle();
    }
  };
  static Loaded* loaded = new Loaded;  // lives as long as the process, like a loaded driver
  return *loaded->dock;
}

namespace {
// Loading the library makes the docks' Win32 names known to the platform's device calls; the
// process's zoldock itself comes up at the first open.
const platform::DeviceProviderId kZolDockProvider = platform::RegisterDeviceProvider(
    {"zoldock", IsZolDockPath, [](const std::string& path) { return ProcessZolDock().Open(path); }});
}  // namespace

}  // namespace dock::driver
