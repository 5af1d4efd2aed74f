/*
 * Pure decisions for the driver: each function turns sizes, flags or states passed in by the
 * caller into an NTSTATUS, a parsed value or a power state, and none sends anything to the device.
 * Only the open count keeps state between calls, so its opens and closes must be paired. A control
 * request is judged in two steps, first by the fixed sizes for its code, then by the length inside
 * its setup packet.
 */
#include "dock/driver/driver_rules.hpp"

#include "platform/byte_order.hpp"
#include "dock/interface/request_codes.hpp"

namespace dock::driver {

using namespace kernel;

NTSTATUS DispatchRefusal(bool configured, bool removing, bool channel_open) {
  return configured && !removing && channel_open ? STATUS_SUCCESS : STATUS_DELETE_PENDING;
}

NTSTATUS CheckRequestBuffers(uint32_t code, size_t in, size_t out, size_t interfaces) {
  // Unknown codes are refused before the sizes are looked at; a known code without a case below
  // passes with buffers of any size.
  if (!IsDockRequestCode(code)) return STATUS_NOT_IMPLEMENTED;
  bool ok = true;
  switch (code) {
    case IOCTL_DOCK_SELECT_ALT_SETTING: ok = in >= 4; break;
    case IOCTL_DOCK_GET_ALT_SETTING: ok = out >= 4; break;
    // Four bytes for each interface: three interfaces need 12, and none accepts an empty buffer.
    case IOCTL_DOCK_GET_INTERFACE_LIST: ok = out >= 4 * interfaces; break;
    case IOCTL_DOCK_SET_WRITE_CONDITION:
    case IOCTL_DOCK_SET_READ_CONDITION:
    case IOCTL_DOCK_SET_ERASE_CONDITION:
    case IOCTL_DOCK_REGISTER_EVENTS: ok = in >= 16; break;
    case IOCTL_DOCK_GET_WATCH_STATUS: ok = out >= 4; break;
    case IOCTL_DOCK_GET_CID:
    case IOCTL_DOCK_GET_CSD: ok = out >= 16; break;
    case IOCTL_DOCK_CONNECT: ok = out >= 1; break;
    case IOCTL_DOCK_GET_STRING_DESCRIPTOR: ok = out >= 4 && in >= 1; break;
    case IOCTL_DOCK_GET_DEVICE_DESCRIPTOR: ok = out >= kDeviceDescriptorSize; break;
    case IOCTL_DOCK_GET_CONFIG_DESCRIPTOR: ok = out >= kConfigBufferSize; break;
    case IOCTL_DOCK_CONTROL_REQUEST: ok = in >= kControlRequestHeader && out >= kControlRequestHeader; break;
    default: break;
  }
  return ok ? STATUS_SUCCESS : STATUS_BUFFER_TOO_SMALL;
}

// The decoded setup packet stays in the result even when its type or length is refused. The length
// counts against both buffers whatever the transfer direction: 64 needs kSize + 64 bytes in and
// kControlRequestHeader + 64 out.
ControlRequestCheck CheckControlRequest(std::span<const uint8_t> in, size_t out) {
  ControlRequestCheck check;
  if (in.size() < kControlRequestHeader || out < kControlRequestHeader) {
    check.status = STATUS_BUFFER_TOO_SMALL;
    return check;
  }
  check.setup = SetupPacket::Decode(in.first<SetupPacket::kSize>());
  const uint8_t type = check.setup.type();
  if (type != USB_TYPE_CLASS && type != USB_TYPE_VENDOR) {
    check.status = STATUS_NOT_SUPPORTED;
    return check;
  }
  // Neither the data stage nor the returned count may run past a buffer.
  if (in.size() < SetupPacket::kSize + check.setup.length || out < check.setup.length + kControlRequestHeader)
    check.status = STATUS_BUFFER_TOO_SMALL;
  return check;
}

// Skips the first character unchecked, so "\12" gives 12, while a lone separator or any non-digit
// gives nothing.
std::optional<uint32_t> ParseUnitNumber(std::string_view file_name) {
  if (file_name.size() < 2) return std::nullopt;
  uint64_t value = 0;
  for (char c : file_name.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    // Testing after each digit keeps the 64-bit value from wrapping: 4294967295 is accepted,
    // 4294967296 is not.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

// An open sharing neither read nor write must be the first, and then blocks all others until
// closed.
NTSTATUS OpenCount::Open(uint32_t share_access) {
  const bool shares_nothing = (share_access & (FILE_SHARE_READ | FILE_SHARE_WRITE)) == 0;
  if (exclusive_ || (shares_nothing && count_ > 0)) return STATUS_SHARING_VIOLATION;
  ++count_;
  if (shares_nothing) exclusive_ = true;
  return STATUS_SUCCESS;
}

void OpenCount::Close() {
  if (count_ > 0) --count_;
  // An exclusive open is the sole one, so any close ends it.
  exclusive_ = false;
}

PowerCapabilities DefaultPowerCapabilities() {
  PowerCapabilities caps{};
  // D3 goes in first because the two exceptions below overwrite it.
  caps.fill(DevicePowerState::D3);
  caps[static_cast<size_t>(SystemPowerState::Unspecified)] = DevicePowerState::Unspecified;
  caps[static_cast<size_t>(SystemPowerState::Working)] = DevicePowerState::D0;
  return caps;
}

DevicePowerState DeviceStateFor(SystemPowerState system, bool wake_armed, const PowerCapabilities& caps) {
  if (system == SystemPowerState::Working) return DevicePowerState::D0;
  if (!wake_armed) return DevicePowerState::D3;
  const auto index = static_cast<size_t>(system);
  // An index outside the table or an unspecified entry falls back to D3.
  return index < caps.size() && caps[index] != DevicePowerState::Unspecified ? caps[index] : DevicePowerState::D3;
}

NTSTATUS QueryPowerResult(bool channel_open) {
  return channel_open ? STATUS_DEVICE_POWER_FAILURE : STATUS_SUCCESS;
}

NTSTATUS WaitWakeResult(DevicePowerState current, DevicePowerState wake_state, bool armed) {
  if (current == DevicePowerState::D0 || wake_state > current) return STATUS_INVALID_DEVICE_STATE;
  // Reached only after the state test, so in D0 an armed wait still yields
  // STATUS_INVALID_DEVICE_STATE.
  if (armed) return STATUS_DEVICE_BUSY;
  return STATUS_SUCCESS;
}

}  // namespace dock::driver
