#pragma once
// zoldock: the dock served with the kernel driver's queueing behaviour, in user space. Every dock
// the USB bus shows becomes a device "\Device\USBIPORTn" with its link "\DosDevices\USBIPORTn"
// (opened as "\\.\USBIPORTn") and an instance of GUID_DOCK_INTERFACE; the bus's arrivals and
// removals are Plug and Play add, start and remove, handled on the Plug and Play thread. An open
// is a create request on the device, and each call on the channel is one request packet that the
// device completes before the call returns; its status reaches the caller as the Win32 error.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dock/driver/dock_device.hpp"
#include "dock/driver/kernel/object_manager.hpp"
#include "dock/driver/kernel/pnp_manager.hpp"
#include "dock/driver/kernel/usb_bus_driver.hpp"
#include "dock/interface/dock_channel.hpp"
#include "dock/interface/dock_identity.hpp"
#include "dock/usb/usb_device.hpp"

namespace dock::driver {

inline constexpr const char* kDockWin32Prefix = "\\\\.\\USBIPORT";

// True for the names zoldock answers: "\\.\USBIPORTn..." and its interface instances' paths.
bool IsZolDockPath(const std::string& path);

struct ZolDockOptions {
  DockIdentity identity = CurrentDockIdentity();
  // Only the dock at this bus position ("1-2.3") is served; empty: every dock present.
  std::string port_path;
  // The docks' interface instances go into the platform's device interface discovery too (the
  // process's zoldock); otherwise only DevicePaths() lists them.
  bool publish_interfaces = false;
};

class ZolDock final : public DockDiscovery {
 public:
  // A null bus stands for a USB layer that is not available: no dock is ever added.
  explicit ZolDock(std::shared_ptr<usb::UsbBus> bus, ZolDockOptions options = {});
  // Every dock is removed as when it is unplugged.
  ~ZolDock() override;
  ZolDock(const ZolDock&) = delete;
  ZolDock& operator=(const ZolDock&) = delete;

  // The enabled GUID_DOCK_INTERFACE instances, once the bus notices received so far are handled.
  std::vector<std::string> DevicePaths() override;
  // CreateFileA with sharing for reading and writing.
  std::shared_ptr<DockChannel> Open(const std::string& path) override;
  // CreateFileA with the share access given (0 asks for an exclusive open).
  std::shared_ptr<DockChannel> CreateFile(const std::string& path, uint32_t share_access);

  // The power input: a system power state change goes to every dock as a query, then (when no
  // dock refuses it) as the set; the first refusal is returned and nothing is set.
  kernel::NTSTATUS SetSystemPower(kernel::SystemPowerState state);
  // Wait-wake on dock n, and the bus's wake signal that completes it.
  kernel::NTSTATUS ArmWake(uint32_t number);
  void SignalWake(uint32_t number);
  // Plug and Play stop and a new start of dock n, as a resource rebalance makes them.
  kernel::NTSTATUS StopDevice(uint32_t number);
  kernel::NTSTATUS StartDevice(uint32_t number);

  std::vector<uint32_t> DeviceNumbers();
  // The bus's name for the USB device behind an interface instance's path; empty when none.
  std::string UsbDevicePath(const std::string& interface_path);
  std::shared_ptr<DockDevice> Device(uint32_t number);
  kernel::ObjectManager& objects() { return objects_; }
  // Waits until the bus notices received so far are handled; a dock another program held at its
  // arrival is looked for again, at most once a second, so it comes once that program lets go.
  void Settle();
  // A dock present on the bus could not be opened because another program holds it.
  bool held_by_another_program();

 private:
  struct Physical {
    usb::UsbDeviceInfo info;
    std::shared_ptr<kernel::UsbBusDriver> bus_driver;
    std::shared_ptr<DockDevice> device;
  };
  void Arrived(const usb::UsbDeviceInfo& info);
  void Left(const usb::UsbDeviceInfo& info);
  void Rescan();
  bool Matches(const usb::UsbDeviceInfo& info) const;
  std::shared_ptr<DockDevice> Find(uint32_t number);

  // Bus notices reach this object only while it lives: the bus cannot forget a watcher.
  struct Gate {
    std::mutex m;
    bool open = true;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  std::shared_ptr<usb::UsbBus> bus_;
  ZolDockOptions options_;
  kernel::ObjectManager objects_;
  bool hotplug_ = false;
  std::mutex m_;
  std::vector<Physical> physicals_;  // the docks present, in arrival order
  std::vector<usb::UsbDeviceInfo> held_elsewhere_;  // present, but another program holds them
  std::chrono::steady_clock::time_point last_held_retry_{};
  uint64_t arrivals_ = 0;
  std::map<kernel::DeviceObject*, std::weak_ptr<DockChannel>> unit_opens_;
  kernel::PnpManager pnp_;  // last: its thread ends first
};

}  // namespace dock::driver
