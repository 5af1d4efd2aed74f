#pragma once
// A scripted UsbDevice and bus for the transports' tests: every call is recorded, vendor requests
// are answered from a table, interrupt reads from a queue.
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dock/usb/usb_device.hpp"

namespace dock::testing {

struct FakeAnswer {
  usb::UsbStatus status = usb::UsbStatus::Ok;
  std::vector<uint8_t> data;  // for IN requests: what the dock sends
  uint32_t delay_ms = 0;      // how long the dock takes to answer
};

struct FakeRead {
  usb::UsbStatus status = usb::UsbStatus::Timeout;
  std::vector<uint8_t> data;
};

struct FakeState {
  std::mutex lock;
  std::vector<std::string> calls;                // "control 41 00 0000 16", "abort 82", ...
  std::vector<SetupPacket> setups;
  std::map<uint8_t, FakeAnswer> answers;         // by bRequest; a missing request stalls
  std::deque<FakeRead> interrupt_reads;          // an empty queue times out after a short wait
  std::map<uint8_t, uint32_t> timeouts;
  uint32_t interrupt_reads_done = 0;

  std::vector<std::string> Calls() {
    std::lock_guard g(lock);
    return calls;
  }
  void Clear() {
    std::lock_guard g(lock);
    calls.clear();
    setups.clear();
  }
};

class FakeUsbDevice final : public usb::UsbDevice {
 public:
  explicit FakeUsbDevice(std::shared_ptr<FakeState> state) : s_(std::move(state)) {}
  usb::UsbResult Control(const SetupPacket& setup, std::span<uint8_t> data, uint32_t) override;
  void SetPipeTimeout(uint8_t endpoint, uint32_t timeout_ms) override;
  usb::UsbResult BulkWrite(uint8_t endpoint, std::span<const uint8_t> data) override;
  usb::UsbResult BulkRead(uint8_t endpoint, std::span<uint8_t> data) override;
  usb::UsbResult InterruptRead(uint8_t endpoint, std::span<uint8_t> data) override;
  usb::UsbStatus AbortPipe(uint8_t endpoint) override;
  usb::UsbStatus ResetPipe(uint8_t endpoint) override;
  std::optional<std::vector<uint8_t>> DeviceDescriptor() override { return std::nullopt; }
  std::optional<std::vector<uint8_t>> ConfigDescriptor(uint8_t) override { return std::nullopt; }
  usb::UsbResult StringDescriptor(uint8_t index, uint16_t language, std::span<uint8_t> out) override;
  std::optional<usb::TransferId> Submit(usb::AsyncTransfer) override { return std::nullopt; }
  void Cancel(usb::TransferId) override {}

 private:
  void Record(std::string call);
  std::shared_ptr<FakeState> s_;
};

class FakeUsbBus final : public usb::UsbBus {
 public:
  std::shared_ptr<FakeState> state = std::make_shared<FakeState>();
  std::vector<usb::UsbDeviceInfo> devices;
  bool refuse_open = false;
  int failing_starts = 0;  // this many Available() calls fail, as a USB layer that cannot start yet
  bool Available(std::string* error) override {
    if (failing_starts <= 0) return true;
    --failing_starts;
    if (error != nullptr) *error = "cannot start";
    return false;
  }
  std::vector<usb::UsbDeviceInfo> List() override { return devices; }
  std::unique_ptr<usb::UsbDevice> Open(const usb::UsbDeviceInfo&) override;
  bool WatchHotplug(std::function<void(usb::HotplugEvent, const usb::UsbDeviceInfo&)>) override { return false; }
};

}  // namespace dock::testing
