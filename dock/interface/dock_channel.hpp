#pragma once
// The device contract as the card library holds it: a channel to one dock that answers device
// control requests, reads and writes of bulk data, and close; and a transport that lists one
// device path per dock and opens a path into a channel. Every call returns true for success;
// a failure sets the calling thread's last-error code (platform/last_error.hpp).
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace dock {

class DockChannel {
 public:
  virtual ~DockChannel() = default;

  // One device control request (IOCTL_DOCK_*). An empty span stands for a missing buffer.
  // `returned` receives the output byte count, also on failure (0 unless the request says
  // otherwise); it may be null.
  virtual bool DeviceIoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                               uint32_t* returned) = 0;
  // Whole-call bulk reads and writes; `moved` receives the byte count actually moved.
  virtual bool Read(std::span<uint8_t> buffer, uint32_t* moved) = 0;
  virtual bool Write(std::span<const uint8_t> buffer, uint32_t* moved) = 0;
  // Ends the channel; every later call fails with ERROR_INVALID_HANDLE.
  virtual bool Close() = 0;
};

// The unit suffix the card library appends to a device path before it opens it.
inline constexpr const char* kUnitSuffix = "\\0";

class DockDiscovery {
 public:
  virtual ~DockDiscovery() = default;
  // One device path per dock present, in discovery order.
  virtual std::vector<std::string> DevicePaths() = 0;
  // Opens a path (with or without the unit suffix); null with the last-error code set when
  // the path names no dock or the dock cannot be opened.
  virtual std::shared_ptr<DockChannel> Open(const std::string& path) = 0;
};

}  // namespace dock
