#pragma once
// The emulated dock's protocol model: a dock holding a watch whose MMC card is a card image.
// It answers the device side of every transfer exactly as a dock would and knows nothing of
// how it is attached: the in-process UsbDevice adapter and the usbdevfs handler under umockdev
// both drive this one model.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dock/emulator/card_image.hpp"
#include "dock/interface/dock_identity.hpp"
#include "dock/interface/setup_packet.hpp"
#include "dock/usb/usb_device.hpp"

namespace dock::emulator {

enum class BusSpeed {
  FullSpeed,  // bulk data at about 1 MB/s, as the dock's full-speed USB moves them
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
};

struct DockSettings {
  DockIdentity identity = BuiltInDockIdentity();
  BusSpeed speed = BusSpeed::FullSpeed;
  uint32_t connect_delay_ms = 200;  // from the connect request to the connection report
  bool watch_present = true;        // a watch sits in the dock from the start
  DockFaults faults;
};

// What the model does with the data stage of a control transfer or with a bulk or interrupt
// transfer. Calls block as the modelled bus would (bulk at the modelled speed, bulk IN and
// interrupt IN until data are there) up to `timeout_ms` (0: no time-out) and end early as
// Cancelled when Cancel(endpoint) is called.
class DockModel {
 public:
  DockModel(std::shared_ptr<CardImage> card, DockSettings settings);
  ~DockModel();
  DockModel(const DockModel&) = delete;
  DockModel& operator=(const DockModel&) = delete;

  // Device side of the transfers.
  usb::UsbResult Control(const SetupPacket& setup, std::span<uint8_t> data);
  usb::UsbResult BulkOut(uint8_t endpoint, std::span<const uint8_t> data, uint32_t timeout_ms);
  usb::UsbResult BulkIn(uint8_t endpoint, std::span<uint8_t> data, uint32_t timeout_ms);
  usb::UsbResult InterruptIn(uint8_t endpoint, std::span<uint8_t> data, uint32_t timeout_ms);
  void Cancel(uint8_t endpoint);        // wakes every call blocked on the endpoint as Cancelled
  void ClearHalt(uint8_t endpoint);     // CLEAR_FEATURE ENDPOINT_HALT from the host

  std::vector<uint8_t> DeviceDescriptor() const;     // 18 bytes
  std::vector<uint8_t> ConfigDescriptor() const;     // whole configuration: interface 0, endpoints 0x01, 0x82, 0x83
  std::optional<std::vector<uint8_t>> StringDescriptor(uint8_t index, uint16_t language) const;

  // Controls.
  void InsertWatch();
  void RemoveWatch();
  void Unplug();  // every transfer fails with NoDevice until Replug; blocked calls wake
  void Replug();  // the dock comes back fresh: no connection, nothing pending
  bool plugged() const;
  void SetSpeed(BusSpeed speed);
  void SetConnectDelay(uint32_t ms);
  void SetFaults(const DockFaults& faults);
  DockFaults faults() const;

  // For tests and the command line.
  WatchStatus Status() const;
  const DockSettings& settings() const;
  CardImage& card();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace dock::emulator
