#pragma once
// The real USB bus through libusb: discovery by identifiers and bus position, open with
// interface 0 claimed, every transfer asynchronous underneath (so an abort can end what is in
// flight) with one event thread per bus, and hotplug notices.
#include <memory>
#include <string>

#include "dock/usb/usb_device.hpp"

struct libusb_context;

namespace dock::usb {

// Null, with the reason in `error` when given, when libusb cannot start.
std::shared_ptr<UsbBus> OpenLibusbBus(std::string* error = nullptr);

// The same bus for a caller that lives on, such as the loaded transport: never null. libusb
// starts at its first use; while it cannot, the bus lists and opens nothing and Available()
// says why, and every List, Open, WatchHotplug or Available tries to start it again. `init`
// stands in for StartLibusb (tests make it fail), returning 0 or a libusb error code.
using LibusbInit = int (*)(libusb_context**);
std::shared_ptr<UsbBus> OpenLibusbBusOnUse(LibusbInit init = nullptr);
// libusb_init.
int StartLibusb(libusb_context** ctx);

// Control transfers made by the backend itself (descriptor reads) give up after this long.
inline constexpr uint32_t kDescriptorTimeoutMs = 5000;

}  // namespace dock::usb
