#include "dock/shim/process_zolpipe.hpp"

#include "dock/bus/dock_bus.hpp"
#include "platform/device_calls.hpp"
#include "platform/device_discovery.hpp"

namespace dock::shim {

Zolpipe& ProcessZolpipe() {
  struct Loaded {
    bus::DockBus dock;
    std::unique_ptr<Zolpipe> pipe;
    Loaded() : dock(bus::OpenProcessDockBus()) {
      ZolpipeOptions options;
      options.identity = dock.identity;
      options.port_path = dock.port_path;
      pipe = std::make_unique<Zolpipe>(dock.bus, options);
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
