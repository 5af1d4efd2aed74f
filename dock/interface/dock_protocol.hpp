#pragma once
// The dock's USB protocol: endpoints, vendor requests and the interrupt report.
#include <array>
#include <cstdint>
#include <optional>

#include "dock/interface/setup_packet.hpp"

namespace dock {

inline constexpr uint8_t kDockInterface = 0;
inline constexpr uint8_t EP_BULK_OUT = 0x01;   // card data to the card
inline constexpr uint8_t EP_BULK_IN = 0x82;    // card data from the card
inline constexpr uint8_t EP_INTERRUPT = 0x83;  // 4-byte InterruptReport
inline constexpr uint8_t kInterfaceNameString = 3;

inline constexpr uint8_t DOCK_REQ_WRITE_CONDITION = 0;
inline constexpr uint8_t DOCK_REQ_READ_CONDITION = 1;
inline constexpr uint8_t DOCK_REQ_ERASE_CONDITION = 2;
inline constexpr uint8_t DOCK_REQ_ABORT = 3;
inline constexpr uint8_t DOCK_REQ_GET_STATUS = 4;
inline constexpr uint8_t DOCK_REQ_GET_CID = 9;
inline constexpr uint8_t DOCK_REQ_GET_CSD = 10;
inline constexpr uint8_t DOCK_REQ_CONNECT = 11;
inline constexpr uint8_t DOCK_REQ_DISCONNECT = 12;

inline constexpr uint8_t kVendorOut = USB_TYPE_VENDOR | USB_RECIP_INTERFACE;             // 0x41
inline constexpr uint8_t kVendorIn = USB_DIR_IN | USB_TYPE_VENDOR | USB_RECIP_INTERFACE;  // 0xC1
static_assert(kVendorOut == 0x41 && kVendorIn == 0xC1);

// How the protocol fixes one vendor request.
struct VendorRequestForm {
  uint8_t request;
  uint8_t request_type;
  uint16_t length;  // data stage bytes
};

// The form of a defined vendor request (0-4, 9-12), or empty for any other number.
std::optional<VendorRequestForm> FindVendorRequest(uint8_t request);

// The setup packet a transport sends for a defined vendor request (wValue as given, wIndex 0).
SetupPacket VendorSetup(uint8_t request, uint16_t value = 0);

// The standard request that reads string descriptor `index` into `length` bytes.
SetupPacket StringDescriptorSetup(uint8_t index, uint16_t length);

// 4 bytes from endpoint 0x83; only byte 0 (the flags) is interpreted.
struct InterruptReport {
  static constexpr size_t kSize = 4;
  std::array<uint8_t, kSize> bytes{};
  size_t count = 0;  // bytes actually delivered; a report of none is ignored
  uint8_t flags() const { return bytes[0]; }
  bool empty() const { return count == 0; }
};

}  // namespace dock
