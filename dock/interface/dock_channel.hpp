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

// A dock channel is a device of the platform's device calls; the transports answer its four calls,
// each from any thread, as follows. `returned` and `moved` are set (0 on a refusal) also when a
// call fails. Transfers stand for the dock's USB errors as ERROR_SEM_TIMEOUT (time-out),
// ERROR_DEVICE_NOT_CONNECTED (the dock has gone), ERROR_OPERATION_ABORTED (cancelled, aborted)
// and ERROR_GEN_FAILURE (stall, refusal, any other failure).
//
// DeviceIoControl(code, in, out, returned): one device control request. Blocks for the request's
// USB traffic. zolpipe runs it under the channel's request lock, which its bulk reads and writes
// and its interrupt thread's status poll take too, each control transfer bounded by 5000 ms;
// zoldock runs it as one request packet that the device completes before the call returns, a
// vendor request cancelled, its transfer aborted, after 1000 ms (ERROR_OPERATION_ABORTED), the
// watch status waiting up to 5000 ms for bulk traffic under way; no lock is held across the
// wait. Fails with ERROR_INSUFFICIENT_BUFFER (a buffer shorter than the request needs: no USB
// traffic, the output untouched), ERROR_INVALID_FUNCTION (a code the transport does not serve), ERROR_WRITE_PROTECT
// (zolpipe's read-only mode: write and erase conditions), ERROR_INVALID_HANDLE (after Close),
// zoldock's ERROR_ACCESS_DENIED (the device is being stopped or removed) and ERROR_BAD_COMMAND
// (a request the device's state does not allow), or the USB errors above.
//
// Read(buffer, moved), Write(buffer, moved): the bulk data of the condition announced last.
// zolpipe moves the whole buffer in one transfer under the request lock, blocking up to the bulk
// pipes' 20000 ms; zoldock does not wait for the dock: a write takes what fits in its transmit
// queue and a read what has been received (the first read after a read condition gives none and
// starts the transfer). Both fail with ERROR_INVALID_PARAMETER for an empty buffer (no USB
// traffic), ERROR_INVALID_HANDLE after Close, the USB errors above; zolpipe's Write with
// ERROR_WRITE_PROTECT in read-only mode, zoldock's with ERROR_NOT_READY after a stall on the bulk
// OUT pipe (once, the pipe reset) and ERROR_ACCESS_DENIED while the device goes.
//
// Close(): ends the channel. zolpipe stops its interrupt thread, which leaves at once, waits for
// it without holding the request lock, then lets the USB device go under that lock; zoldock waits
// for its transmit chain to drain, 5000 ms at most. A second Close, and every later call, fails with ERROR_INVALID_HANDLE.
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
