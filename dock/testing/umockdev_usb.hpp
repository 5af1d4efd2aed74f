#pragma once
// A USB device under umockdev for tests of the real libusb path: the device appears in the
// emulated sysfs and /dev/bus/usb, and its usbdevfs requests are answered by a UsbFunction, the
// device side of the transfers. Programs using it run under umockdev-wrapper.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dock/interface/setup_packet.hpp"
#include "dock/usb/usb_device.hpp"

namespace dock::testing {

// What a device does with the transfers a host sends it. The bulk and interrupt calls block
// until they are done or Cancel(endpoint) ends them; time-outs are the host's business.
class UsbFunction {
 public:
  virtual ~UsbFunction() = default;
  virtual std::vector<uint8_t> DeviceDescriptor() = 0;
  virtual std::vector<uint8_t> ConfigDescriptor() = 0;
  virtual std::optional<std::vector<uint8_t>> StringDescriptor(uint8_t index, uint16_t language) = 0;
  // Class and vendor requests (standard requests are answered from the descriptors).
  virtual usb::UsbResult Control(const SetupPacket& setup, std::span<uint8_t> data) = 0;
  virtual usb::UsbResult BulkOut(uint8_t endpoint, std::span<const uint8_t> data) = 0;
  virtual usb::UsbResult BulkIn(uint8_t endpoint, std::span<uint8_t> data) = 0;
  virtual usb::UsbResult InterruptIn(uint8_t endpoint, std::span<uint8_t> data) = 0;
  virtual void Cancel(uint8_t endpoint) = 0;
  virtual void ClearHalt(uint8_t endpoint) = 0;
};

// True when the program runs with umockdev's preload library.
bool UnderUmockdev();

// The testbed with one device at bus 1, port 1 (/dev/bus/usb/001/002). Create it before the
// libusb bus: the testbed sets the environment libusb reads at start.
class UmockdevUsb {
 public:
  explicit UmockdevUsb(std::shared_ptr<UsbFunction> function);
  ~UmockdevUsb();
  UmockdevUsb(const UmockdevUsb&) = delete;
  UmockdevUsb& operator=(const UmockdevUsb&) = delete;

  // Takes the device off the bus (transfers fail as on a real unplug, a removal event goes
  // out) and puts it back.
  void Unplug();
  void Replug();
  bool ok() const;               // the testbed and its device were set up
  const std::string& error() const;
  uint64_t urbs_submitted() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dock::testing
