#pragma once
// The records that cross the device control interface, with their byte images.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/event.hpp"
#include "platform/guid.hpp"

namespace dock {

// Input of the write, read and erase condition requests: the card range of the bulk phase.
struct TransferCondition {
  static constexpr size_t kSize = 16;
  uint32_t reserved = 0;
  uint32_t start = 0;
  uint32_t end = 0;     // start + length
  uint32_t length = 0;  // bytes the following bulk transfer moves

  static TransferCondition ForRange(uint32_t start, uint32_t length) {
    return {0, start, start + length, length};
  }
  std::array<uint8_t, kSize> Encode() const;
  // Empty when fewer than 16 bytes are given.
  static std::optional<TransferCondition> Decode(std::span<const uint8_t> bytes);
  bool operator==(const TransferCondition&) const = default;
};

inline constexpr uint8_t WATCH_PRESENT = 0x01;
inline constexpr uint8_t WATCH_CONNECTED = 0x02;
inline constexpr uint8_t CARD_STATE_READY = 3;
inline constexpr uint8_t CARD_ERROR = 0x01;

// Output of IOCTL_DOCK_GET_WATCH_STATUS and of the dock's status request.
struct WatchStatus {
  static constexpr size_t kSize = 4;
  uint8_t flags = 0;       // WATCH_PRESENT, WATCH_CONNECTED
  uint8_t card_state = 0;  // CARD_STATE_READY when connected and idle
  uint8_t error = 0;       // bit 0: the last card operation failed
  uint8_t spare = 0;

  bool present() const { return (flags & WATCH_PRESENT) != 0; }
  bool connected() const { return (flags & WATCH_CONNECTED) != 0; }
  bool ready() const { return card_state == CARD_STATE_READY; }
  bool failed() const { return (error & CARD_ERROR) != 0; }
  // The four bytes read as one little-endian value, as the card library tests its bits.
  uint32_t value() const;
  std::array<uint8_t, kSize> Encode() const { return {flags, card_state, error, spare}; }
  static std::optional<WatchStatus> Decode(std::span<const uint8_t> bytes);
  bool operator==(const WatchStatus&) const = default;
};

// One interface of the active configuration, as IOCTL_DOCK_GET_INTERFACE_LIST lists it.
struct InterfaceEntry {
  static constexpr size_t kSize = 4;
  uint8_t interface_number = 0;
  uint8_t alternate_setting = 0;
  uint8_t protocol = 0;
  uint8_t name_string = 0;  // string descriptor index naming the interface, 0 for none
  std::array<uint8_t, kSize> Encode() const { return {interface_number, alternate_setting, protocol, name_string}; }
  static std::optional<InterfaceEntry> Decode(std::span<const uint8_t> bytes);
  bool operator==(const InterfaceEntry&) const = default;
};

// Event slots of IOCTL_DOCK_REGISTER_EVENTS.
inline constexpr int DOCK_EVENT_DEVICE_GONE = 0;
inline constexpr int DOCK_EVENT_WATCH_ATTACHED = 1;
inline constexpr int DOCK_EVENT_WATCH_REMOVED = 2;
inline constexpr int DOCK_EVENT_CONNECTED = 3;
inline constexpr int kDockEventSlots = 4;

struct DockEventSet {
  static constexpr size_t kSize = 16;
  std::array<platform::EventHandle, kDockEventSlots> events{};
  std::array<uint8_t, kSize> Encode() const;
  static std::optional<DockEventSet> Decode(std::span<const uint8_t> bytes);
  bool operator==(const DockEventSet&) const = default;
};

using Guid = platform::Guid;

// The device interface class under which docks are found.
inline constexpr Guid GUID_DOCK_INTERFACE = {0x291AE501, 0x7686, 0x11D3, {0x85, 0x40, 0x00, 0x00, 0xF4, 0xAE, 0x44, 0x24}};

}  // namespace dock

namespace dock {
static_assert(TransferCondition::kSize == 16 && WatchStatus::kSize == 4 && InterfaceEntry::kSize == 4 &&
              DockEventSet::kSize == 16 && sizeof(platform::EventHandle) == 4);
}  // namespace dock
