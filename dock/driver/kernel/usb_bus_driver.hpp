#pragma once
// The USB bus driver's part of the device stack, the physical device object under the driver:
// it carries the URBs the driver sends with IOCTL_INTERNAL_USB_SUBMIT_URB to a UsbDevice (the
// libusb backend or the emulated dock). Bulk and interrupt transfers go out asynchronously and
// complete on the backend's thread; control work (descriptors, selections, vendor and class
// requests, clear feature, pipe reset) runs one at a time on a thread of its own, so that it
// stays pending and a cancel completes it at once. Plug and Play and power requests complete
// with success, except wait-wake, which stays pending until the device signals a wake or the
// request is cancelled.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "dock/driver/kernel/irp.hpp"
#include "dock/usb/usb_device.hpp"

namespace dock::driver::kernel {

// A control transfer given to the backend ends on its own after this long at the latest, unless
// its URB names a shorter time-out. A cancelled control request aborts the transfer at once.
inline constexpr uint32_t kBackendControlTimeoutMs = 5000;
inline constexpr uint8_t kControlPipe = 0;

USBD_STATUS UsbdStatusOf(usb::UsbStatus status);

class UsbBusDriver final : public LowerDevice {
 public:
  explicit UsbBusDriver(std::unique_ptr<usb::UsbDevice> device);
  ~UsbBusDriver() override;
  UsbBusDriver(const UsbBusDriver&) = delete;
  UsbBusDriver& operator=(const UsbBusDriver&) = delete;

  NTSTATUS CallDriver(const std::shared_ptr<Irp>& irp) override;
  // The device signalled a wake: a pending wait-wake completes with success.
  void SignalWake();

 private:
  struct ControlJob;
  NTSTATUS SubmitTransfer(const std::shared_ptr<Irp>& irp);
  NTSTATUS QueueControl(const std::shared_ptr<Irp>& irp);
  void RunControl(Irp& irp);
  void Worker();

  std::unique_ptr<usb::UsbDevice> device_;
  std::vector<uint8_t> configuration_;  // the selected configuration descriptor
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<ControlJob>> jobs_;
  std::shared_ptr<Irp> wait_wake_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace dock::driver::kernel
