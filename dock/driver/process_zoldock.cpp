#include <cstdlib>
#include <cstring>

#include "dock/driver/zoldock.hpp"
#include "dock/bus/dock_bus.hpp"
#include "dock/shim/process_zolpipe.hpp"
#include "platform/device_calls.hpp"
#include "platform/device_discovery.hpp"

namespace dock::driver {

ZolDock& ProcessZolDock() {
  struct Loaded {
    bus::DockBus bus;
    std::unique_ptr<ZolDock> dock;
    Loaded() {
      bus = bus::OpenProcessDockBus();
      ZolDockOptions options;
      options.identity = bus.identity;
      dock = std::make_unique<ZolDock>(bus.bus, options);
    }
  };
  static Loaded* loaded = new Loaded;  // lives as long as the process, like a loaded driver
  return *loaded->dock;
}

namespace {

// The docks are the process's only when the run names the driver model as its transport.
bool RunUsesZolDock() {
  const char* transport = std::getenv("ZOLARIA_TRANSPORT");
  return transport != nullptr && std::strcmp(transport, "zoldock") == 0;
}

// Loading the library makes the docks' Win32 names and interface paths known to the platform's
// device calls, and their GUID_DOCK_INTERFACE instances to its discovery; the process's zoldock
// itself comes up at the first enumeration or open.
const platform::DeviceProviderId kZolDockProvider = platform::RegisterDeviceProvider(
    {"zoldock", IsZolDockPath, [](const std::string& path) { return ProcessZolDock().Open(path); }});
const platform::DeviceInterfaceProviderId kZolDockInterfaces = platform::RegisterDeviceInterfaceProvider(
    {"zoldock", GUID_DOCK_INTERFACE,
     [](uint32_t) { return RunUsesZolDock() ? ProcessZolDock().DevicePaths() : std::vector<std::string>{}; },
     nullptr});
// One dock, one transport: while the run names zoldock, the process's zolpipe lists nothing (this
// listing has zolpipe's name and is newer than zolpipe's own, so it answers in its place).
const platform::DeviceInterfaceProviderId kZolpipeAside = [] {
  auto provider = shim::Zolpipe::InterfaceProvider(shim::ProcessZolpipe);
  provider.paths = [zolpipe = provider.paths](uint32_t flags) {
    return RunUsesZolDock() ? std::vector<std::string>{} : zolpipe(flags);
  };
  return platform::RegisterDeviceInterfaceProvider(std::move(provider));
}();

}  // namespace

}  // namespace dock::driver
