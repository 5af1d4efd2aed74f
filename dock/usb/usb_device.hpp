#pragma once
// What a dock transport needs of a USB device, whichever backend (libusb, emulated dock) is
// behind it. Synchronous calls block up to the pipe's time-out; asynchronous transfers complete
// on the backend's own thread.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dock/interface/setup_packet.hpp"

namespace dock::usb {

enum class UsbStatus {
  Ok,
  Timeout,       // nothing (or not everything) moved within the time-out
  Stall,         // the endpoint answered with a stall
  NoDevice,      // the device is gone
  Cancelled,     // aborted by AbortPipe or Cancel
  Overflow,      // the device sent more than asked for
  Io,            // any other transfer failure
  InvalidParam,  // the call itself was malformed (unknown endpoint, wrong direction)
  NotSupported,
};
const char* UsbStatusName(UsbStatus status);

struct UsbResult {
  UsbStatus status = UsbStatus::Ok;
  size_t transferred = 0;
  bool ok() const { return status == UsbStatus::Ok; }
};

enum class TransferType { Bulk, Interrupt };

// One pending transfer for Submit; `buffer` must stay valid until `done` has run.
struct AsyncTransfer {
  uint8_t endpoint = 0;  // bit 7 set for IN
  TransferType type = TransferType::Bulk;
  std::span<uint8_t> buffer;
  uint32_t timeout_ms = 0;  // 0: no time-out
  std::function<void(UsbResult)> done;
};
using TransferId = uint64_t;

inline constexpr uint32_t kNoTimeout = 0;

class UsbDevice {
 public:
  virtual ~UsbDevice() = default;

  // A control transfer on endpoint 0; `data` is the data stage (its size must be setup.length),
  // read or written as the direction bit of the setup packet says.
  virtual UsbResult Control(const SetupPacket& setup, std::span<uint8_t> data, uint32_t timeout_ms) = 0;

  // Per-pipe time-out for the synchronous bulk and interrupt calls (0: wait for ever).
  virtual void SetPipeTimeout(uint8_t endpoint, uint32_t timeout_ms) = 0;
  virtual UsbResult BulkWrite(uint8_t endpoint, std::span<const uint8_t> data) = 0;
  virtual UsbResult BulkRead(uint8_t endpoint, std::span<uint8_t> data) = 0;
  virtual UsbResult InterruptRead(uint8_t endpoint, std::span<uint8_t> data) = 0;

  // Ends what is in flight on the pipe (synchronous calls and submitted transfers) as Cancelled.
  virtual UsbStatus AbortPipe(uint8_t endpoint) = 0;
  // Clears a halt on the pipe (standard CLEAR_FEATURE ENDPOINT_HALT) and resets its toggle.
  virtual UsbStatus ResetPipe(uint8_t endpoint) = 0;

  // The 18-byte device descriptor and configuration descriptor `index` (whole, wTotalLength).
  virtual std::optional<std::vector<uint8_t>> DeviceDescriptor() = 0;
  virtual std::optional<std::vector<uint8_t>> ConfigDescriptor(uint8_t index) = 0;
  // The raw string descriptor (length, type 3, UTF-16LE) into `out`.
  virtual UsbResult StringDescriptor(uint8_t index, uint16_t language, std::span<uint8_t> out) = 0;

  // Asynchronous bulk and interrupt transfers: `done` runs exactly once, also after Cancel.
  virtual std::optional<TransferId> Submit(AsyncTransfer transfer) = 0;
  virtual void Cancel(TransferId id) = 0;
};

// A present USB device, as discovery lists it.
struct UsbDeviceInfo {
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint8_t bus = 0;
  std::string port_path;  // "1-2.3" style bus position, tells several equal docks apart
  std::string path;       // backend's own name for the device
};

enum class HotplugEvent { Arrived, Left };

class UsbBus {
 public:
  virtual ~UsbBus() = default;
  // Whether the backend runs, starting it when it has not yet or failed before; false, with the
  // reason in `error` when given, while it cannot. A backend that is always there says true.
  virtual bool Available(std::string* error = nullptr) {
    (void)error;
    return true;
  }
  virtual std::vector<UsbDeviceInfo> List() = 0;
  virtual std::unique_ptr<UsbDevice> Open(const UsbDeviceInfo& info) = 0;
  // Arrival and removal notices; returns false when the backend cannot watch the bus.
  virtual bool WatchHotplug(std::function<void(HotplugEvent, const UsbDeviceInfo&)> notify) = 0;
  // The same for the devices with these identifiers only. A backend that cannot ask its bus for
  // just those passes on the matching notices of WatchHotplug.
  virtual bool WatchHotplugOf(uint16_t vendor, uint16_t product,
                              std::function<void(HotplugEvent, const UsbDeviceInfo&)> notify) {
    if (!notify) return false;
    return WatchHotplug([vendor, product, notify = std::move(notify)](HotplugEvent event, const UsbDeviceInfo& info) {
      if (info.vendor == vendor && info.product == product) notify(event, info);
    });
  }
};

// The present devices with the given identifiers, in the bus's order.
std::vector<UsbDeviceInfo> FindDevices(UsbBus& bus, uint16_t vendor, uint16_t product);

// Helpers over the raw descriptors.
// The text of a raw string descriptor, each UTF-16 character reduced to its low byte.
std::string StringDescriptorText(std::span<const uint8_t> raw);

}  // namespace dock::usb
