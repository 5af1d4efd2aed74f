/*
 * Helpers shared by the USB backends and their callers: a printable name for a status, a filter
 * over a bus's device list, and the text of a raw string descriptor.
 */
#include "dock/usb/usb_device.hpp"

namespace dock::usb {

const char* UsbStatusName(UsbStatus status) {
  switch (status) {
    case UsbStatus::Ok: return "ok";
    case UsbStatus::Timeout: return "timeout";
    case UsbStatus::Stall: return "stall";
    case UsbStatus::NoDevice: return "no device";
    case UsbStatus::Cancelled: return "cancelled";
    case UsbStatus::Overflow: return "overflow";
    case UsbStatus::Io: return "i/o error";
    case UsbStatus::InvalidParam: return "invalid parameter";
    case UsbStatus::NotSupported: return "not supported";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

std::vector<UsbDeviceInfo> FindDevices(UsbBus& bus, uint16_t vendor, uint16_t product) {
  std::vector<UsbDeviceInfo> found;
  for (auto& info : bus.List())
    if (info.vendor == vendor && info.product == product) found.push_back(std::move(info));
  return found;
}

std::string StringDescriptorText(std::span<const uint8_t> raw) {
  std::string text;
  if (raw.size() < 2) return text;
  // Takes the smaller of the descriptor's own length and the buffer. For {10, 3, ...} in 12 bytes
  // that is 10, giving (10 - 2) / 2 = 4 characters; a length below 2 gives none instead of
  // wrapping round.
  const size_t length = raw[0] < raw.size() ? raw[0] : raw.size();
  const size_t characters = length >= 2 ? (length - 2) / 2 : 0;
  for (size_t k = 0; k < characters; ++k) text.push_back(static_cast<char>(raw[2 + 2 * k]));
  return text;
}

}  // namespace dock::usb
