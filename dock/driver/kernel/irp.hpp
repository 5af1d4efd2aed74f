#pragma once
// I/O request packets and USB request blocks: what the I/O manager hands the driver, and what
// the driver sends down its device stack to the USB bus driver. A request is completed exactly
// once; its completion routine runs on the completing thread. Cancelling runs the cancel
// routine the lower driver set, at most once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "dock/driver/kernel/nt_status.hpp"
#include "dock/interface/setup_packet.hpp"

namespace dock::driver::kernel {

enum class IrpMajor { Create, Close, Read, Write, DeviceControl, InternalDeviceControl, Pnp, Power };
enum class PnpMinor { StartDevice, StopDevice, RemoveDevice, Other };
enum class PowerMinor { SetPower, QueryPower, WaitWake, Other };
enum class PowerType { System, Device };

enum class SystemPowerState : int { Unspecified = 0, Working = 1, Sleeping1, Sleeping2, Sleeping3, Hibernate, Shutdown };
enum class DevicePowerState : int { Unspecified = 0, D0 = 1, D1, D2, D3 };
inline constexpr int kSystemPowerStates = 7;

// The bus driver's internal submit code for a URB.
inline constexpr uint32_t IOCTL_INTERNAL_USB_SUBMIT_URB = 0x220003;

// File share access asked for by an open.
inline constexpr uint32_t FILE_SHARE_READ = 1;
inline constexpr uint32_t FILE_SHARE_WRITE = 2;

enum class UrbFunction {
  GetDescriptorFromDevice,
  SelectConfiguration,
  SelectInterface,
  BulkOrInterruptTransfer,
  ControlTransfer,  // vendor and class requests to any recipient, and clear feature to endpoint
  ResetPipe,
  AbortPipe,
};

enum class PipeType { Control, Isochronous, Bulk, Interrupt };

struct PipeInformation {
  uint8_t endpoint = 0;
  PipeType type = PipeType::Bulk;
  uint16_t max_packet = 0;
  uint8_t interval = 0;
};

struct InterfaceInformation {
  uint8_t number = 0;
  uint8_t alternate = 0;
  uint8_t klass = 0;
  uint8_t subclass = 0;
  uint8_t protocol = 0;
  std::vector<PipeInformation> pipes;
};

// One USB request block; only the fields of its function matter.
struct Urb {
  UrbFunction function = UrbFunction::ControlTransfer;
  USBD_STATUS status = USBD_STATUS_PENDING;
  // Descriptor reads and transfers.
  uint8_t descriptor_type = 0;
  uint8_t descriptor_index = 0;
  uint16_t language = 0;
  std::span<uint8_t> buffer;
  size_t transferred = 0;
  // Selections: the configuration (empty: none) and the interfaces it asks for, filled in.
  std::span<const uint8_t> configuration;
  std::vector<InterfaceInformation> interfaces;
  uint32_t configuration_handle = 0;
  uint8_t interface_number = 0;
  uint8_t alternate_setting = 0;
  // Bulk, interrupt, pipe reset and abort: the pipe.
  PipeInformation pipe;
  bool direction_in = false;
  bool short_ok = true;
  // Control transfers, and how long the backend may take over one (0: the bus driver's own bound).
  SetupPacket setup;
  uint32_t timeout_ms = 0;
};

class Irp {
 public:
  IrpMajor major = IrpMajor::DeviceControl;
  PnpMinor pnp_minor = PnpMinor::Other;
  PowerMinor power_minor = PowerMinor::Other;
  // Device control (buffered) and internal device control.
  uint32_t code = 0;
  std::span<const uint8_t> input;
  std::span<uint8_t> output;
  // Read and write: the caller's buffer.
  std::span<uint8_t> buffer;
  // Create: the file name after the device's name (empty when none) and the share access.
  bool has_file_name = false;
  std::string file_name;
  uint32_t share_access = FILE_SHARE_READ | FILE_SHARE_WRITE;
  // Power.
  PowerType power_type = PowerType::System;
  SystemPowerState system_state = SystemPowerState::Working;
  DevicePowerState device_state = DevicePowerState::D0;
  // Internal device control.
  Urb* urb = nullptr;

  struct IoStatus {
    NTSTATUS status = STATUS_PENDING;
    size_t information = 0;
  } io_status;

  // Set by the sender before it passes the request down.
  void SetCompletionRoutine(std::function<void(Irp&)> routine);
  // Set by the driver that keeps the request pending; false when the request was cancelled
  // already (the driver then completes it as cancelled itself).
  bool SetCancelRoutine(std::function<void()> routine);
  void ClearCancelRoutine();
  bool cancelled() const;
  bool completed() const;
  // Completes the request once: records the status and runs the completion routine. False when
  // it was completed already.
  bool Complete(NTSTATUS status, size_t information = 0);

 private:
  friend bool IoCancelIrp(Irp& irp);
  mutable std::mutex m_;
  std::function<void(Irp&)> completion_;
  std::function<void()> cancel_routine_;
  bool cancel_ = false;
  bool completed_ = false;
};

// Marks the request cancelled and runs its cancel routine, if any; true when one ran.
bool IoCancelIrp(Irp& irp);

// A device lower in the stack: it completes every request it is given, now or later, and
// returns STATUS_PENDING when it did not complete it before returning.
class LowerDevice {
 public:
  virtual ~LowerDevice() = default;
  virtual NTSTATUS CallDriver(const std::shared_ptr<Irp>& irp) = 0;
};

// The configuration descriptor's interfaces (each alternate setting apart) with their endpoints.
std::vector<InterfaceInformation> ParseConfigurationDescriptor(std::span<const uint8_t> config);

}  // namespace dock::driver::kernel
