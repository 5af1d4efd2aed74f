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

#include "platform/device_calls.hpp"

namespace dock {

// A dock channel is a device of the platform's device calls; the transports answer its four calls.
using DockChannel = platform::DeviceObject;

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
