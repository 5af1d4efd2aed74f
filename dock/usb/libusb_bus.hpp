#pragma once
// The real USB bus through libusb: discovery by identifiers and bus position, open with
// interface 0 claimed, every transfer asynchronous underneath (so an abort can end what is in
// flight) with one event thread per bus, and hotplug notices.
#include <memory>
#include <string>

#include "dock/usb/usb_device.hpp"

namespace dock::usb {

// Null, with the reason in `error` when given, when libusb cannot start.
std::shared_ptr<UsbBus> OpenLibusbBus(std::string* error = nullptr);

// Control transfers made by the backend itself (descriptor reads) give up after this long.
inline constexpr uint32_t kDescriptorTimeoutMs = 5000;

}  // namespace dock::usb
