#pragma once
// A UsbBus that passes everything to another one and counts the USB calls made on the devices it
// opened, so a test can tell that a request reached no USB call. Interrupt reads are counted
// apart: a transport's report reader makes them all the time.
#include <atomic>
#include <memory>

#include "dock/usb/usb_device.hpp"

namespace dock::contract {

struct UsbCallCount {
  std::atomic<uint64_t> calls{0};            // control, bulk, string descriptor, abort, reset, submit
  std::atomic<uint64_t> interrupt_reads{0};
};

class CountingUsbDevice final : public usb::UsbDevice {
 public:
  CountingUsbDevice(std::unique_ptr<usb::UsbDevice> inner, std::shared_ptr<UsbCallCount> count)
      : inner_(std::move(inner)), count_(std::move(count)) {}
  usb::UsbResult Control(const SetupPacket& setup, std::span<uint8_t> data, uint32_t timeout_ms) override {
    ++count_->calls;
    return inner_->Control(setup, data, timeout_ms);
  }
  void SetPipeTimeout(uint8_t endpoint, uint32_t timeout_ms) override { inner_->SetPipeTimeout(endpoint, timeout_ms); }
  usb::UsbResult BulkWrite(uint8_t endpoint, std::span<const uint8_t> data) override {
    ++count_->calls;
    return inner_->BulkWrite(endpoint, data);
  }
  usb::UsbResult BulkRead(uint8_t endpoint, std::span<uint8_t> data) override {
    ++count_->calls;
    return inner_->BulkRead(endpoint, data);
  }
  usb::UsbResult InterruptRead(uint8_t endpoint, std::span<uint8_t> data) override {
    ++count_->interrupt_reads;
    return inner_->InterruptRead(endpoint, data);
  }
  usb::UsbStatus AbortPipe(uint8_t endpoint) override {
    if (endpoint != 0x83) ++count_->calls;
    return inner_->AbortPipe(endpoint);
  }
  usb::UsbStatus ResetPipe(uint8_t endpoint) override {
    ++count_->calls;
    return inner_->ResetPipe(endpoint);
  }
  std::optional<std::vector<uint8_t>> DeviceDescriptor() override { return inner_->DeviceDescriptor(); }
  std::optional<std::vector<uint8_t>> ConfigDescriptor(uint8_t index) override {
    ++count_->calls;
    return inner_->ConfigDescriptor(index);
  }
  usb::UsbResult StringDescriptor(uint8_t index, uint16_t language, std::span<uint8_t> out) override {
    ++count_->calls;
    return inner_->StringDescriptor(index, language, out);
  }
  std::optional<usb::TransferId> Submit(usb::AsyncTransfer transfer) override {
    ++count_->calls;
    return inner_->Submit(std::move(transfer));
  }
  void Cancel(usb::TransferId id) override { inner_->Cancel(id); }

 private:
  std::unique_ptr<usb::UsbDevice> inner_;
  std::shared_ptr<UsbCallCount> count_;
};

class CountingUsbBus final : public usb::UsbBus {
 public:
  explicit CountingUsbBus(std::shared_ptr<usb::UsbBus> inner) : inner_(std::move(inner)) {}
  std::vector<usb::UsbDeviceInfo> List() override { return inner_->List(); }
  std::unique_ptr<usb::UsbDevice> Open(const usb::UsbDeviceInfo& info) override {
    auto device = inner_->Open(info);
    if (!device) return nullptr;
    return std::make_unique<CountingUsbDevice>(std::move(device), count_);
  }
  bool WatchHotplug(std::function<void(usb::HotplugEvent, const usb::UsbDeviceInfo&)> notify) override {
    return inner_->WatchHotplug(std::move(notify));
  }
  const std::shared_ptr<UsbCallCount>& count() const { return count_; }

 private:
  std::shared_ptr<usb::UsbBus> inner_;
  std::shared_ptr<UsbCallCount> count_ = std::make_shared<UsbCallCount>();
};

}  // namespace dock::contract
