#pragma once
// The emulated dock's protocol model: a dock holding a watch whose MMC card is a card image.
// It answers the device side of every transfer exactly as a dock would and knows nothing of
// how it is attached: the in-process UsbDevice adapter and the usbdevfs handler under umockdev
// both drive this one model. Every member is safe to call from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dock/emulator/card_image.hpp"
#include "dock/interface/dock_identity.hpp"
#include "dock/interface/records.hpp"
#include "dock/interface/setup_packet.hpp"
#include "dock/usb/usb_device.hpp"

namespace dock::emulator {

enum class BusSpeed {
  FullSpeed,  // bulk data charged by full-speed USB frames (below), as the dock's bus moves them
  Instant,    // no modelled time at all
};

// Faults a test (or an owner trying things out) can switch on.
struct DockFaults {
  std::optional<uint8_t> refuse_request;         // this vendor request stalls
  bool never_connect = false;                    // connect is accepted but the card never connects
  bool silent_connect = false;                   // the connection is made but no interrupt report tells of it
  std::optional<uint8_t> stall_endpoint;         // the next bulk transfer on 0x01 or 0x82 stalls (until cleared)
  std::optional<uint64_t> fail_after_bytes;      // the bulk phase of a transfer fails after this many bytes
  std::optional<uint64_t> remove_after_bytes;    // the watch is taken out after this many bytes of a transfer
  std::optional<uint64_t> corrupt_address;       // a write over this card address flips its lowest bit, unreported
  bool operator==(const DockFaults&) const = default;
};

struct DockSettings {
  DockIdentity identity = BuiltInDockIdentity();
  BusSpeed speed = BusSpeed::FullSpeed;
  uint32_t connect_delay_ms = 200;  // from the connect request to the connection report
  bool watch_present = true;        // a watch sits in the dock from the start
  DockFaults faults;
};

// Card states in byte 1 of the dock's status. Only CARD_STATE_READY (3) is fixed by the
// protocol; the others tell a reader of logs what the dock is doing.
inline constexpr uint8_t kCardNoWatch = 0;
inline constexpr uint8_t kCardNotConnected = 1;
inline constexpr uint8_t kCardConnecting = 2;
inline constexpr uint8_t kCardReady = CARD_STATE_READY;
inline constexpr uint8_t kCardReceiving = 4;    // write condition: bytes still owed on bulk OUT
inline constexpr uint8_t kCardSending = 5;      // read condition: bytes still owed on bulk IN
inline constexpr uint8_t kCardProgramming = 6;  // the card is writing what it received

// At full speed the card is busy this long after the last byte of a write or an erase.
inline constexpr uint32_t kProgrammingTimeMs = 20;

// Full-speed bulk timing. The bus runs frames of 1 ms; each frame has 19 slots of one bulk
// packet of up to 64 bytes, shared by both bulk endpoints. A transfer takes one slot per packet
// (a short last packet, or a zero-length one, still takes a whole slot), starting with the
// first free slot at or after the moment it was submitted, and completes at the end of the
// frame of its last packet, when the host controller reports it. So a transport that submits
// its next transfer only when the last one has completed never shares a frame between them.
inline constexpr uint64_t kFrameNs = 1'000'000;
inline constexpr uint64_t kPacketsPerFrame = 19;
inline constexpr uint64_t kBulkPacketBytes = 64;
inline constexpr uint64_t kFullSpeedPeakBytesPerSecond = kPacketsPerFrame * kBulkPacketBytes * 1000;

// Packet slots a bulk transfer of `bytes` takes.
constexpr uint64_t BulkPackets(uint64_t bytes) {
  return bytes == 0 ? 1 : (bytes + kBulkPacketBytes - 1) / kBulkPacketBytes;
}
// Frames such a transfer spans when it starts with a frame.
constexpr uint64_t BulkFrames(uint64_t bytes) { return (BulkPackets(bytes) + kPacketsPerFrame - 1) / kPacketsPerFrame; }
// Bytes per second of transfers of `bytes` made one at a time, each submitted as the one before
// completes: 512 bytes 0.512 MB/s, 2048 and 4096 bytes 1.024 MB/s, 8192 bytes 1.170 MB/s.
constexpr double FullSpeedRate(uint64_t transfer_bytes) {
  return static_cast<double>(transfer_bytes) * 1e9 / static_cast<double>(BulkFrames(transfer_bytes) * kFrameNs);
}

// Ties a call to what its caller saw before making it, so that a cancel or an unplug between
// the caller's bookkeeping and the call is not missed:
// - cancel_epoch: the call counts as cancelled when Cancel(endpoint) has run since
//   CancelEpoch(endpoint) returned this value;
// - plug_generation: the call fails with NoDevice unless the dock is still the one plugged in
//   when plug_generation() returned this value (a handle opened before an unplug stays dead);
// - submitted: when the host queued the transfer (empty: when the call is made), so that a
//   transfer queued behind another on its endpoint follows it without a gap on the bus.
struct CallGuard {
  std::optional<uint64_t> cancel_epoch = std::nullopt;
  std::optional<uint64_t> plug_generation = std::nullopt;
  std::optional<std::chrono::steady_clock::time_point> submitted = std::nullopt;
};

// The device side of the transfers. Calls block as the modelled bus would (bulk at the modelled
// speed, bulk IN and interrupt IN until data are there) up to `timeout_ms` (0: no time-out) and
// end early as Cancelled when Cancel(endpoint) is called, as NoDevice when the dock is unplugged.
class DockModel {
 public:
  DockModel(std::shared_ptr<CardImage> card, DockSettings settings);
  ~DockModel();
  DockModel(const DockModel&) = delete;
  DockModel& operator=(const DockModel&) = delete;

  // A control transfer; `data` is the data stage and must hold exactly setup.length bytes. A
  // request the dock does not answer ends as Stall.
  usb::UsbResult Control(const SetupPacket& setup, std::span<uint8_t> data, CallGuard guard = {});
  usb::UsbResult BulkOut(uint8_t endpoint, std::span<const uint8_t> data, uint32_t timeout_ms, CallGuard guard = {});
  // Ends early with fewer bytes (a short packet) when the read condition's range is used up.
  usb::UsbResult BulkIn(uint8_t endpoint, std::span<uint8_t> data, uint32_t timeout_ms, CallGuard guard = {});
  // One 4-byte report; Overflow when `data` holds fewer than 4 bytes.
  usb::UsbResult InterruptIn(uint8_t endpoint, std::span<uint8_t> data, uint32_t timeout_ms, CallGuard guard = {});
  void Cancel(uint8_t endpoint);        // wakes every call blocked on the endpoint as Cancelled
  uint64_t CancelEpoch(uint8_t endpoint) const;
  void ClearHalt(uint8_t endpoint);     // CLEAR_FEATURE ENDPOINT_HALT from the host

  std::vector<uint8_t> DeviceDescriptor() const;     // 18 bytes
  std::vector<uint8_t> ConfigDescriptor() const;     // whole configuration: interface 0, endpoints 0x01, 0x82, 0x83
  // 0: the language list; 1 manufacturer, 2 product, 3 the interface's name (language 0x0409).
  std::optional<std::vector<uint8_t>> StringDescriptor(uint8_t index, uint16_t language) const;

  // Controls.
  void InsertWatch();
  void RemoveWatch();
  void Unplug();  // every transfer fails with NoDevice until Replug; blocked calls wake
  void Replug();  // the dock comes back fresh: no connection, nothing pending
  bool plugged() const;
  uint64_t plug_generation() const;  // changes with every Unplug and Replug
  void SetSpeed(BusSpeed speed);
  void SetConnectDelay(uint32_t ms);
  void SetFaults(const DockFaults& faults);  // a stall_endpoint given here arms one stall
  DockFaults faults() const;

  // Told (outside the model's lock) when the dock leaves (false) or comes back (true), one
  // notice per change and in the order of the changes, also when Unplug and Replug race: on the
  // thread that made the change or on one racing with it, before that call returns. The id
  // removes the listener again; once removed it is never called. A listener must not add or
  // remove listeners, nor unplug or replug the dock, itself.
  using PlugListener = std::function<void(bool plugged)>;
  uint64_t AddPlugListener(PlugListener listener);
  void RemovePlugListener(uint64_t id);

  // For tests and the command line.
  WatchStatus Status() const;
  DockSettings settings() const;
  CardImage& card();
  std::shared_ptr<CardImage> card_image() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace dock::emulator
