#pragma once
// What a dock transport needs of a USB device, whichever backend (libusb, emulated dock) is
// behind it. Synchronous calls block up to the pipe's time-out; asynchronous transfers complete
// on the backend's own thread. Every operation may be called from any thread, also while another
// thread is inside a call on another pipe. A backend takes only its own device lock, briefly, and
// never holds it while it waits for the bus or while it runs a completion.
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
  // read or written as the direction bit of the setup packet says. Blocks until the transfer
  // ends: done, `timeout_ms` passed (0: no limit), or AbortPipe(0) ended it. Ok with the bytes of
  // the data stage moved; Timeout; Stall (the device refused the request); NoDevice; Cancelled
  // (AbortPipe(0)); Overflow; Io; InvalidParam when `data` is not setup.length bytes (nothing is
  // sent). The emulated dock answers at once (a control request takes no modelled time).
  virtual UsbResult Control(const SetupPacket& setup, std::span<uint8_t> data, uint32_t timeout_ms) = 0;

  // Per-pipe time-out for the later synchronous bulk and interrupt calls on `endpoint` (0: wait
  // for ever). Does not block; a call already waiting keeps the time-out it started with.
  virtual void SetPipeTimeout(uint8_t endpoint, uint32_t timeout_ms) = 0;
  // One synchronous bulk or interrupt transfer of the whole span. Blocks until all of it moved,
  // the pipe's time-out passed, AbortPipe(endpoint) ended it or the device went. Ok; Timeout,
  // Cancelled, NoDevice, Stall, Io with `transferred` the bytes moved before; Overflow when the
  // device sent more than the span holds (an interrupt report of 4 bytes into fewer);
  // InvalidParam for an endpoint of the other direction (nothing is sent).
  virtual UsbResult BulkWrite(uint8_t endpoint, std::span<const uint8_t> data) = 0;
  virtual UsbResult BulkRead(uint8_t endpoint, std::span<uint8_t> data) = 0;
  virtual UsbResult InterruptRead(uint8_t endpoint, std::span<uint8_t> data) = 0;

  // Ends what is in flight on the pipe (synchronous calls, submitted transfers and, for
  // endpoint 0, a control transfer) as Cancelled. Does not wait for the ended calls to return.
  // Ok; NoDevice when the device has gone.
  virtual UsbStatus AbortPipe(uint8_t endpoint) = 0;
  // Clears a halt on the pipe (standard CLEAR_FEATURE ENDPOINT_HALT) and resets its toggle.
  // Blocks for that one control transfer; its status (Ok, Stall, NoDevice, Timeout, Io).
  virtual UsbStatus ResetPipe(uint8_t endpoint) = 0;

  // The 18-byte device descriptor, from what the backend read when it opened the device: does
  // not block on the bus. Nothing when it cannot be had (the emulated dock: once unplugged).
  virtual std::optional<std::vector<uint8_t>> DeviceDescriptor() = 0;
  // Configuration descriptor `index`, whole (wTotalLength). Blocks for up to two control
  // transfers (kDescriptorTimeoutMs each on libusb); nothing for an unknown index, a refusal or
  // a device that has gone.
  virtual std::optional<std::vector<uint8_t>> ConfigDescriptor(uint8_t index) = 0;
  // The raw string descriptor (length, type 3, UTF-16LE) into `out` (at most 65535 bytes of it).
  // Blocks for one control transfer; its result as Control gives it (Stall for an index the
  // device does not have).
  virtual UsbResult StringDescriptor(uint8_t index, uint16_t language, std::span<uint8_t> out) = 0;

  // Queues an asynchronous bulk or interrupt transfer; does not block. Its id, or nothing (and
  // `done` never runs) without a `done`, for an endpoint the device does not have, or when the
  // device has gone. `done` runs exactly once, on the backend's own thread (libusb's event
  // thread, the emulated dock's pipe worker), with no lock of the backend held: Ok, Timeout
  // (after `timeout_ms`), Cancelled, NoDevice, Stall, Overflow or Io, with the bytes moved.
  virtual std::optional<TransferId> Submit(AsyncTransfer transfer) = 0;
  // Asks the transfer to end; does not block. Its `done` then runs with Cancelled, or with its
  // own result when it had already ended; an id that is unknown or done already is passed over.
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
  // Why the last Open failed, in the words of the step that failed, when the backend has more to
  // say than the last-error code; empty otherwise.
  virtual std::string OpenFailureNote() const { return {}; }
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
