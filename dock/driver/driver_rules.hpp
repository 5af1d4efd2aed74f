#pragma once
// The driver's rules that need no device: which requests the dispatcher refuses, the buffer
// sizes each request code needs, the opens with and without the unit number, and the power
// policy (the device state for a system state, the refused query, wait-wake).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "dock/driver/kernel/irp.hpp"
#include "dock/driver/kernel/nt_status.hpp"
#include "dock/interface/setup_packet.hpp"

namespace dock::driver {

// Device numbers tried for "\Device\USBIPORTn".
inline constexpr uint32_t kMaxDeviceNumber = 127;
// Synchronous USB requests still pending after this long are cancelled.
inline constexpr uint32_t kSyncRequestTimeoutMs = 1000;
// The backend's own bound on a vendor request's transfer: past the request's time-out, so the
// cancel (which aborts the transfer) always answers first, yet short enough that the control
// work queued behind it is served within its own time-out should the abort miss the transfer.
inline constexpr uint32_t kVendorTransferBoundMs = kSyncRequestTimeoutMs + 500;
static_assert(kVendorTransferBoundMs > kSyncRequestTimeoutMs && kVendorTransferBoundMs < 2 * kSyncRequestTimeoutMs);
// A stop or remove with slot 0 registered gives the card library this long before teardown.
inline constexpr uint32_t kDeviceGoneGraceMs = 500;
// How long a close waits for a pending transmit chain before it cancels what is left.
inline constexpr uint32_t kCloseTransmitWaitMs = 5000;
// How long a watch status request waits for pending bulk traffic before it reads the status anyway.
inline constexpr uint32_t kStatusBulkWaitMs = 5000;
inline constexpr size_t kConfigBufferSize = 256;
inline constexpr size_t kDeviceDescriptorSize = 18;
inline constexpr size_t kSerialRequestSize = 64;
inline constexpr size_t kMaxInterfaces = 4;
inline constexpr size_t kControlRequestHeader = 16;  // the setup packet and the returned count's room

// The dispatcher's refusal: STATUS_DELETE_PENDING unless configured, not removing and open.
kernel::NTSTATUS DispatchRefusal(bool configured, bool removing, bool channel_open);

// STATUS_NOT_IMPLEMENTED for an undefined code, STATUS_BUFFER_TOO_SMALL for buffers shorter
// than the code needs (`interfaces` entries for the interface list), else success.
kernel::NTSTATUS CheckRequestBuffers(uint32_t code, size_t in, size_t out, size_t interfaces);

// IOCTL_DOCK_CONTROL_REQUEST: the setup packet when the buffers and the request type allow it.
struct ControlRequestCheck {
  kernel::NTSTATUS status = kernel::STATUS_SUCCESS;
  SetupPacket setup;
};
ControlRequestCheck CheckControlRequest(std::span<const uint8_t> in, size_t out);

// The unit number of an open's file name: the decimal text after its first character.
std::optional<uint32_t> ParseUnitNumber(std::string_view file_name);

// Opens without a unit number, counted, with the exclusive mark of an open that shares nothing.
class OpenCount {
 public:
  kernel::NTSTATUS Open(uint32_t share_access);
  void Close();
  uint32_t count() const { return count_; }
  bool exclusive() const { return exclusive_; }

 private:
  uint32_t count_ = 0;
  bool exclusive_ = false;
};

using PowerCapabilities = std::array<kernel::DevicePowerState, kernel::kSystemPowerStates>;
// What the bus driver reports when it says nothing better: D0 when working, D3 otherwise.
PowerCapabilities DefaultPowerCapabilities();

// The device state a system state asks for.
kernel::DevicePowerState DeviceStateFor(kernel::SystemPowerState system, bool wake_armed, const PowerCapabilities& caps);
// A query is refused while a channel is open; success means pass it down.
kernel::NTSTATUS QueryPowerResult(bool channel_open);
// Wait-wake: success means arm it and pass it down.
kernel::NTSTATUS WaitWakeResult(kernel::DevicePowerState current, kernel::DevicePowerState wake_state, bool armed);

}  // namespace dock::driver
