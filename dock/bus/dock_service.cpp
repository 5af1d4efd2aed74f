#include "dock/bus/dock_service.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "dock/driver/zoldock.hpp"
#include "dock/emulator/emulator_setting.hpp"
#include "dock/interface/records.hpp"
#include "dock/shim/zolpipe.hpp"
#include "dock/usb/libusb_bus.hpp"
#include "platform/device_calls.hpp"
#include "platform/device_discovery.hpp"
#include "platform/last_error.hpp"

namespace dock::bus {

std::optional<Transport> ParseTransport(std::string_view name) {
  if (name == "zolpipe") return Transport::Zolpipe;
  if (name == "zoldock") return Transport::ZolDock;
  return std::nullopt;
}

const char* TransportName(Transport transport) { return transport == Transport::ZolDock ? "zoldock" : "zolpipe"; }

DockChoice ResolveDockChoice(DockChoice named, bool defaults) {
  const auto fill = [defaults](std::string& half, const char* variable, const char* otherwise) {
    if (!half.empty()) return;
    const char* environment = std::getenv(variable);
    half = environment != nullptr && *environment != '\0' ? environment : defaults ? otherwise : "";
  };
  fill(named.dock, "ZOLARIA_DOCK", "usb");
  fill(named.transport, "ZOLARIA_TRANSPORT", "zolpipe");
  return named;
}

struct DockService::Impl {
  std::mutex m;  // the bus and the transport, made once
  std::optional<DockBus> bus;
  std::unique_ptr<shim::Zolpipe> pipe;
  std::unique_ptr<driver::ZolDock> driver;
  ChannelWrap wrap;
  platform::DeviceProviderId device_provider = 0;
  platform::DeviceInterfaceProviderId discovery_provider = 0;

  const DockBus& Bus(const std::string& setting) {
    if (bus) return *bus;
    bus = OpenDockBus(setting);
    last_retry = std::chrono::steady_clock::now();
    // A real bus that cannot start now is started at the next discovery or open instead: the
    // process may live on (zolsync waits for a dock to come).
    if (!bus->bus && (setting == "usb" || setting.rfind("usb:", 0) == 0)) bus->bus = usb::OpenLibusbBusOnUse();
    // A window that waits for the dock hears of it from the bus the transport uses, so the dock
    // it is told of is the one the transport lists.
    if (bus->bus) bus->arrivals = TellDockArrivals(*bus->bus, bus->identity);
    return *bus;
  }

  // Transports made over a refused bus; a caller may still hold one, so they stay until the end.
  std::vector<std::unique_ptr<shim::Zolpipe>> retired_pipes;
  std::vector<std::unique_ptr<driver::ZolDock>> retired_drivers;
  std::chrono::steady_clock::time_point last_retry{};

  // An emulated dock whose image another program held is tried again, at most once a second, so
  // a window that waits for the watch gets it once that program lets go. The bus keeps its place
  // (callers hold it by reference); the transport is made anew over it.
  void RetryRefusedBus(const std::string& setting) {
    if (!bus || bus->bus || !emulator::IsEmulatorSetting(setting)) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - last_retry < std::chrono::seconds(1)) return;
    last_retry = now;
    DockBus fresh = OpenDockBus(setting);
    if (!fresh.bus) {
      bus->error = std::move(fresh.error);
      return;
    }
    *bus = std::move(fresh);
    bus->arrivals = TellDockArrivals(*bus->bus, bus->identity);
    if (pipe) retired_pipes.push_back(std::move(pipe));
    if (driver) retired_drivers.push_back(std::move(driver));
  }
};

DockService::DockService(DockChoice choice, Transport transport)
    : choice_(std::move(choice)), transport_(transport), impl_(std::make_shared<Impl>()) {}

DockService::~DockService() {
  platform::UnregisterDeviceProvider(impl_->device_provider);
  platform::UnregisterDeviceInterfaceProvider(impl_->discovery_provider);
  std::lock_guard lock(impl_->m);
  // The transport before the bus it was made over.
  impl_->pipe.reset();
  impl_->driver.reset();
  impl_->retired_pipes.clear();
  impl_->retired_drivers.clear();
}

const DockBus& DockService::Bus() {
  std::lock_guard lock(impl_->m);
  return impl_->Bus(choice_.dock);
}

bool SystemServesDock(const DockChoice& resolved) {
#ifdef _WIN32
  return resolved.dock == "usb" || resolved.dock.rfind("usb:", 0) == 0;
#else
  (void)resolved;
  return false;
#endif
}

shim::Zolpipe* DockService::zolpipe() {
  if (transport_ != Transport::Zolpipe || SystemServesDock(choice_)) return nullptr;
  std::lock_guard lock(impl_->m);
  impl_->RetryRefusedBus(choice_.dock);
  if (!impl_->pipe) {
    const DockBus& bus = impl_->Bus(choice_.dock);
    shim::ZolpipeOptions options;
    options.identity = bus.identity;
    options.port_path = bus.port_path;
    impl_->pipe = std::make_unique<shim::Zolpipe>(bus.bus, options);
  }
  return impl_->pipe.get();
}

driver::ZolDock* DockService::zoldock() {
  if (transport_ != Transport::ZolDock || SystemServesDock(choice_)) return nullptr;
  std::lock_guard lock(impl_->m);
  impl_->RetryRefusedBus(choice_.dock);
  if (!impl_->driver) {
    const DockBus& bus = impl_->Bus(choice_.dock);
    driver::ZolDockOptions options;
    options.identity = bus.identity;
    options.port_path = bus.port_path;
    impl_->driver = std::make_unique<driver::ZolDock>(bus.bus, options);
  }
  return impl_->driver.get();
}

std::string DockService::UsbDevicePath(const std::string& path) {
  if (auto* pipe = zolpipe()) return pipe->open_device_path();
  if (auto* driver = zoldock()) return driver->UsbDevicePath(path);
  return {};
}

void DockService::WrapChannels(ChannelWrap wrap) {
  std::lock_guard lock(impl_->m);
  impl_->wrap = std::move(wrap);
}

namespace {
struct Current {
  std::mutex m;
  std::shared_ptr<DockService> service;
};
Current& TheCurrent() {
  static Current* current = new Current;  // lives as long as the process
  return *current;
}
}  // namespace

std::shared_ptr<DockService> StartDockService(const DockChoice& named, std::string* error) {
  DockChoice choice = ResolveDockChoice(named);
  const auto transport = ParseTransport(choice.transport);
  if (!transport) {
    if (error != nullptr) *error = "unknown transport \"" + choice.transport + "\": use zolpipe or zoldock";
    return nullptr;
  }
  std::shared_ptr<DockService> service(new DockService(std::move(choice), *transport));
  if (SystemServesDock(service->choice_)) {
    Current& current = TheCurrent();
    std::shared_ptr<DockService> previous;
    {
      std::lock_guard lock(current.m);
      previous = std::exchange(current.service, service);
    }
    return service;
  }
  // The providers reach the service only while it stands.
  std::weak_ptr<DockService> weak = service;
  const auto open = [weak](const std::string& path) -> std::shared_ptr<platform::DeviceObject> {
    const auto self = weak.lock();
    if (!self) {
      platform::SetLastError(platform::ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    std::shared_ptr<DockChannel> channel;
    if (auto* pipe = self->zolpipe()) channel = pipe->Open(path);
    else if (auto* driver = self->zoldock()) channel = driver->Open(path);
    DockService::ChannelWrap wrap;
    {
      std::lock_guard lock(self->impl_->m);
      wrap = self->impl_->wrap;
    }
    return wrap && channel ? wrap(std::move(channel)) : channel;
  };
  const bool pipe = *transport == Transport::Zolpipe;
  service->impl_->device_provider = platform::RegisterDeviceProvider(
      {TransportName(*transport), pipe ? &shim::IsZolpipePath : &driver::IsZolDockPath, open});
  platform::DeviceInterfaceProvider listing;
  listing.name = TransportName(*transport);
  listing.interface_class = GUID_DOCK_INTERFACE;
  listing.paths = [weak](uint32_t flags) -> std::vector<std::string> {
    const auto self = weak.lock();
    if (!self) return {};
    if (auto* zolpipe = self->zolpipe()) return zolpipe->ListDevicePaths(flags);
    if (auto* driver = self->zoldock()) return driver->DevicePaths();
    return {};
  };
  if (pipe) {
    listing.class_description = [weak](std::span<char> buffer, uint32_t* required) {
      const auto self = weak.lock();
      auto* zolpipe = self ? self->zolpipe() : nullptr;
      if (zolpipe == nullptr) {
        platform::SetLastError(platform::ERROR_INVALID_CLASS);
        return false;
      }
      return zolpipe->GetClassDescription(buffer, required);
    };
  }
  service->impl_->discovery_provider = platform::RegisterDeviceInterfaceProvider(std::move(listing));

  std::shared_ptr<DockService> previous;
  {
    Current& current = TheCurrent();
    std::lock_guard lock(current.m);
    previous = std::exchange(current.service, service);
  }
  // Outside the lock: the old service closes its docks as it goes.
  previous.reset();
  return service;
}

std::shared_ptr<DockService> CurrentDockService() {
  Current& current = TheCurrent();
  std::lock_guard lock(current.m);
  return current.service;
}

std::string DockService::Refusal() {
  std::lock_guard lock(impl_->m);
  const DockBus& bus = impl_->Bus(choice_.dock);
  if (!bus.bus) return bus.error;
  if (SystemServesDock(choice_)) return {};
  if (impl_->pipe && impl_->pipe->last_open_refused_as_in_use()) return kInUseOverUsb;
  if (impl_->driver && impl_->driver->held_by_another_program()) return kInUseOverUsb;
  return {};
}

std::string CurrentDockRefusal() {
  const auto service = CurrentDockService();
  return service ? service->Refusal() : std::string();
}

void StopDockService() {
  std::shared_ptr<DockService> gone;
  {
    Current& current = TheCurrent();
    std::lock_guard lock(current.m);
    gone = std::move(current.service);
  }
}

}  // namespace dock::bus
