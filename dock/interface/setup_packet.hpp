#pragma once
// The 8-byte USB setup packet of a control transfer.
#include <array>
#include <cstdint>
#include <span>

namespace dock {

inline constexpr uint8_t USB_DIR_IN = 0x80;
inline constexpr uint8_t USB_TYPE_STANDARD = 0x00;
inline constexpr uint8_t USB_TYPE_CLASS = 0x20;
inline constexpr uint8_t USB_TYPE_VENDOR = 0x40;
inline constexpr uint8_t USB_RECIP_DEVICE = 0x00;
inline constexpr uint8_t USB_RECIP_INTERFACE = 0x01;
inline constexpr uint8_t USB_RECIP_ENDPOINT = 0x02;

inline constexpr uint8_t USB_REQ_GET_STATUS = 0;
inline constexpr uint8_t USB_REQ_CLEAR_FEATURE = 1;
inline constexpr uint8_t USB_REQ_SET_FEATURE = 3;
inline constexpr uint8_t USB_REQ_GET_DESCRIPTOR = 6;
inline constexpr uint8_t USB_REQ_GET_CONFIGURATION = 8;
inline constexpr uint8_t USB_REQ_SET_CONFIGURATION = 9;
inline constexpr uint8_t USB_REQ_GET_INTERFACE = 10;
inline constexpr uint8_t USB_REQ_SET_INTERFACE = 11;
inline constexpr uint16_t USB_FEATURE_ENDPOINT_HALT = 0;

inline constexpr uint8_t USB_DT_DEVICE = 1;
inline constexpr uint8_t USB_DT_CONFIG = 2;
inline constexpr uint8_t USB_DT_STRING = 3;
inline constexpr uint8_t USB_DT_INTERFACE = 4;
inline constexpr uint8_t USB_DT_ENDPOINT = 5;
inline constexpr uint16_t USB_LANG_EN_US = 0x0409;

struct SetupPacket {
  static constexpr size_t kSize = 8;
  uint8_t request_type = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;

  bool device_to_host() const { return (request_type & USB_DIR_IN) != 0; }
  uint8_t type() const { return request_type & 0x60; }
  uint8_t recipient() const { return request_type & 0x1F; }
  std::array<uint8_t, kSize> Encode() const;
  static SetupPacket Decode(std::span<const uint8_t, kSize> bytes);
  bool operator==(const SetupPacket&) const = default;
};

}  // namespace dock
