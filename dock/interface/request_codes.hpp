#pragma once
// Device control request codes of the dock: device type 0x22, buffered, any access,
// code = 0x220000 + 4 * function number.
#include <cstdint>

namespace dock {

constexpr uint32_t DockRequestCode(uint32_t function) { return 0x220000u + 4u * function; }
constexpr uint32_t DockRequestFunction(uint32_t code) { return (code - 0x220000u) / 4u; }

inline constexpr uint32_t IOCTL_DOCK_SELECT_ALT_SETTING = DockRequestCode(1);
inline constexpr uint32_t IOCTL_DOCK_GET_ALT_SETTING = DockRequestCode(2);
inline constexpr uint32_t IOCTL_DOCK_GET_INTERFACE_LIST = DockRequestCode(3);
inline constexpr uint32_t IOCTL_DOCK_SET_WRITE_CONDITION = DockRequestCode(4);
inline constexpr uint32_t IOCTL_DOCK_SET_READ_CONDITION = DockRequestCode(5);
inline constexpr uint32_t IOCTL_DOCK_ABORT_TRANSFER = DockRequestCode(6);
inline constexpr uint32_t IOCTL_DOCK_GET_WATCH_STATUS = DockRequestCode(7);
inline constexpr uint32_t IOCTL_DOCK_SET_ERASE_CONDITION = DockRequestCode(12);
inline constexpr uint32_t IOCTL_DOCK_GET_CID = DockRequestCode(13);
inline constexpr uint32_t IOCTL_DOCK_GET_CSD = DockRequestCode(14);
inline constexpr uint32_t IOCTL_DOCK_CONNECT = DockRequestCode(15);
inline constexpr uint32_t IOCTL_DOCK_DISCONNECT = DockRequestCode(16);
inline constexpr uint32_t IOCTL_DOCK_GET_DEVICE_DESCRIPTOR = DockRequestCode(100);
inline constexpr uint32_t IOCTL_DOCK_GET_CONFIG_DESCRIPTOR = DockRequestCode(101);
inline constexpr uint32_t IOCTL_DOCK_GET_STRING_DESCRIPTOR = DockRequestCode(102);
inline constexpr uint32_t IOCTL_DOCK_REGISTER_EVENTS = DockRequestCode(103);
inline constexpr uint32_t IOCTL_DOCK_CONTROL_REQUEST = DockRequestCode(104);

static_assert(IOCTL_DOCK_SELECT_ALT_SETTING == 0x220004);
static_assert(IOCTL_DOCK_GET_WATCH_STATUS == 0x22001C);
static_assert(IOCTL_DOCK_SET_ERASE_CONDITION == 0x220030);
static_assert(IOCTL_DOCK_DISCONNECT == 0x220040);
static_assert(IOCTL_DOCK_GET_DEVICE_DESCRIPTOR == 0x220190);
static_assert(IOCTL_DOCK_CONTROL_REQUEST == 0x2201A0);

// True for the seventeen codes of the interface; every other code fails.
constexpr bool IsDockRequestCode(uint32_t code) {
  if (code < 0x220000u || (code & 3u) != 0) return false;
  const uint32_t f = DockRequestFunction(code);
  return (f >= 1 && f <= 7) || (f >= 12 && f <= 16) || (f >= 100 && f <= 104);
}

// The name of a code as logs show it, or null for an undefined code.
const char* DockRequestName(uint32_t code);

}  // namespace dock
