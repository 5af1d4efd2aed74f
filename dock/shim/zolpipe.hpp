#pragma once
// zolpipe: the user-space dock transport. It hands out one device path, "\\.\ZOLPIPE", answers
// every device control request of the dock itself and carries it to the dock over a UsbDevice
// with the dock's USB protocol, reads the interrupt endpoint on a thread of its own, logs every
// step to "zolpipe.log" and can block every write to the card ("ZOLPIPE_READONLY").
//
// One Zolpipe object is what the library is on the system it was made for: it is "loaded" when
// constructed, keeps one dock open at a time, and a second open returns the same channel.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dock/interface/dock_channel.hpp"
#include "dock/interface/dock_identity.hpp"
#include "dock/interface/dock_state.hpp"
#include "dock/interface/records.hpp"
#include "dock/shim/zolpipe_log.hpp"
#include "dock/usb/usb_device.hpp"
#include "platform/event.hpp"
#include "platform/device_discovery.hpp"

namespace dock::shim {

inline constexpr const char* kZolpipePath = "\\\\.\\ZOLPIPE";
inline constexpr size_t kZolpipePathCompare = 11;  // characters of a name compared, ignoring case

// Time-outs of the pipes (ms); the control endpoint gets the USB layer's usual limit.
inline constexpr uint32_t kBulkTimeoutMs = 20000;
inline constexpr uint32_t kInterruptTimeoutMs = 500;
inline constexpr uint32_t kControlTimeoutMs = 5000;
inline constexpr uint32_t kThreadStopWaitMs = 2000;
inline constexpr uint32_t kInterruptFailureLimit = 20;  // the next consecutive failure ends the thread

// True for a name whose first 11 characters are "\\.\ZOLPIPE", ignoring letter case.
bool IsZolpipePath(const std::string& name);

// True when "ZOLPIPE_READONLY" has a value beginning with the character 1.
bool ReadOnlyFromEnvironment();

// The USB device interface class under which present USB devices are listed.
inline constexpr Guid GUID_DEVINTERFACE_USB_DEVICE = {0xA5DCBF10, 0x6530, 0x11D2,
                                                      {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// The name under which the dock search sees a present USB device: its node, the match text of its
// identifiers and its bus position ("/dev/bus/usb/001/002#vid_1209&pid_7a10#1-1").
std::string UsbDevicePathText(const usb::UsbDeviceInfo& info);

struct ZolpipeOptions {
  std::optional<bool> read_only;                    // empty: from ZOLPIPE_READONLY
  std::optional<std::filesystem::path> log_folder;  // empty: DefaultLogFolder()
  DockIdentity identity = CurrentDockIdentity();
  std::string port_path;  // the bus position to take when several docks are present; empty: the first
  uint32_t control_timeout_ms = kControlTimeoutMs;
  // The name under which the dock search logs and matches a present device; empty:
  // UsbDevicePathText. A bus whose devices are named by their system path passes that on.
  std::function<std::string(const usb::UsbDeviceInfo&)> listed_name;
};

// What the setup library's interface enumeration fills in.
struct DeviceInterfaceData {
  Guid class_guid{};
  uint32_t flags = 0;  // SPINT_ACTIVE
  uintptr_t reserved = 1;
};
using platform::DIGCF_DEVICEINTERFACE;
using platform::DIGCF_PRESENT;
using platform::SPINT_ACTIVE;
inline constexpr size_t kInterfaceDetailSize = 16;   // the detail's required size
inline constexpr size_t kInterfaceDetailPathAt = 4;  // the path starts at byte 4
inline constexpr uintptr_t kDeviceInfoSet = 0x5A50;  // the fixed list value handed out

class Zolpipe final : public DockDiscovery {
 public:
  // A null bus stands for a USB layer that is not available; a bus that is not Available() yet
  // is asked again at every discovery and open.
  explicit Zolpipe(std::shared_ptr<usb::UsbBus> bus, ZolpipeOptions options = {});
  ~Zolpipe() override;
  Zolpipe(const Zolpipe&) = delete;
  Zolpipe& operator=(const Zolpipe&) = delete;

  // The setup library's answers.
  uintptr_t GetClassDevs(uint32_t flags);
  bool DestroyDeviceInfoList(uintptr_t list);
  // Only member 0 with a record, and only with the dock present; else ERROR_NO_MORE_ITEMS.
  bool EnumDeviceInterfaces(const Guid& interface_class, uint32_t member_index, DeviceInterfaceData* data);
  // `required` (may be null) receives 16; a buffer of fewer than 16 bytes gets
  // ERROR_INSUFFICIENT_BUFFER, else the path from byte 4.
  bool GetDeviceInterfaceDetail(std::span<uint8_t> buffer, uint32_t* required);
  // No system setup library stands behind this one: "USB" into a buffer of at least 5 bytes.
  bool GetClassDescription(std::span<char> buffer, uint32_t* required);

  // DockDiscovery: the enumeration the card library makes, and CreateFileA.
  std::vector<std::string> DevicePaths() override;
  // The same enumeration under the caller's flags, as the discovery seat asks for it.
  std::vector<std::string> ListDevicePaths(uint32_t flags);
  // A zolpipe as the discovery seat's provider of dock paths ("zolpipe"); `pipe` is called at
  // each use, so the zolpipe may come up later than the registration.
  static platform::DeviceInterfaceProvider InterfaceProvider(std::function<Zolpipe&()> pipe);
  std::shared_ptr<DockChannel> Open(const std::string& path) override;

  bool writes_enabled() const;
  DockMachine machine() const;
  const ZolpipeLog& log() const;
  // The handle of the event object that stands for the open dock (the device handle zolpipe
  // hands out where the system's calls are diverted to it); 0 when none is open.
  platform::EventHandle open_device_handle() const;
  // The USB path of the open dock, empty when none is open.
  std::string open_device_path() const;
  // Whether the last open found the dock held by another program (its USB interface claimed):
  // the caller still gets ERROR_FILE_NOT_FOUND, and the process may tell its owner why.
  bool last_open_refused_as_in_use() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace dock::shim
