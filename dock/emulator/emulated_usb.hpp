#pragma once
// The emulated dock attached in process: a UsbDevice and a UsbBus over one DockModel.
#include <memory>
#include <mutex>
#include <string>

#include "dock/emulator/dock_model.hpp"
#include "dock/usb/usb_device.hpp"

namespace dock::emulator {

// One open handle on the emulated dock. Synchronous calls run on the caller's thread; submitted
// transfers run one after another per endpoint on a worker thread of their own and complete
// there. A handle opened before an unplug stays dead after a replug, as a real one does.
class EmulatedUsbDevice : public usb::UsbDevice {
 public:
  explicit EmulatedUsbDevice(std::shared_ptr<DockModel> model);
  // Cancels what is still submitted (each `done` runs, with Cancelled) and joins the workers.
  ~EmulatedUsbDevice() override;
  EmulatedUsbDevice(const EmulatedUsbDevice&) = delete;
  EmulatedUsbDevice& operator=(const EmulatedUsbDevice&) = delete;

  usb::UsbResult Control(const SetupPacket& setup, std::span<uint8_t> data, uint32_t timeout_ms) override;
  void SetPipeTimeout(uint8_t endpoint, uint32_t timeout_ms) override;
  usb::UsbResult BulkWrite(uint8_t endpoint, std::span<const uint8_t> data) override;
  usb::UsbResult BulkRead(uint8_t endpoint, std::span<uint8_t> data) override;
  usb::UsbResult InterruptRead(uint8_t endpoint, std::span<uint8_t> data) override;
  usb::UsbStatus AbortPipe(uint8_t endpoint) override;
  usb::UsbStatus ResetPipe(uint8_t endpoint) override;
  std::optional<std::vector<uint8_t>> DeviceDescriptor() override;
  std::optional<std::vector<uint8_t>> ConfigDescriptor(uint8_t index) override;
  usb::UsbResult StringDescriptor(uint8_t index, uint16_t language, std::span<uint8_t> out) override;
  // Refused (empty, `done` never runs) for an endpoint or type the dock lacks, a missing `done`,
  // or a dock that is gone.
  std::optional<usb::TransferId> Submit(usb::AsyncTransfer transfer) override;
  void Cancel(usb::TransferId id) override;

  DockModel& model();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The bus with the emulated dock on it: lists the dock while it is plugged in and tells
// watchers when it is unplugged or plugged in again (on the thread that did it; a watcher must
// not call WatchHotplug itself).
class EmulatedUsbBus : public usb::UsbBus {
 public:
  explicit EmulatedUsbBus(std::shared_ptr<DockModel> model);
  ~EmulatedUsbBus() override;
  EmulatedUsbBus(const EmulatedUsbBus&) = delete;
  EmulatedUsbBus& operator=(const EmulatedUsbBus&) = delete;

  std::vector<usb::UsbDeviceInfo> List() override;
  std::unique_ptr<usb::UsbDevice> Open(const usb::UsbDeviceInfo& info) override;
  bool WatchHotplug(std::function<void(usb::HotplugEvent, const usb::UsbDeviceInfo&)> notify) override;

  usb::UsbDeviceInfo Info() const;  // how the dock is listed
  const std::shared_ptr<DockModel>& model() const { return model_; }

 private:
  std::shared_ptr<DockModel> model_;
  std::mutex m_;
  std::vector<std::function<void(usb::HotplugEvent, const usb::UsbDeviceInfo&)>> watchers_;
  std::optional<uint64_t> listener_;
};

}  // namespace dock::emulator
