#pragma once
// One dock as the driver keeps it: the device object "\Device\USBIPORTn" on top of the USB bus
// driver's device, with its Win32 link and its GUID_DOCK_INTERFACE instance. It answers create,
// close, read, write, device control, Plug and Play and power requests with the queueing
// behaviour of the kernel driver: writes and reads move bytes between the caller and the ring
// queues only, the transmit chain and the receive transfer move them to and from the dock in the
// background, and the report transfer stays pending and feeds the dock state machine.
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dock/driver/driver_rules.hpp"
#include "dock/driver/kernel/irp.hpp"
#include "dock/driver/kernel/object_manager.hpp"
#include "dock/driver/kernel/sync.hpp"
#include "dock/driver/ring_queue.hpp"
#include "dock/driver/transfers.hpp"
#include "dock/interface/dock_state.hpp"
#include "platform/event.hpp"

namespace dock::driver {

class DockDevice final : public kernel::DeviceObject, public std::enable_shared_from_this<DockDevice> {
 public:
  // Add device: the first free number n of 0 to 127 whose name and link can both be made
  // (STATUS_INSUFFICIENT_RESOURCES when none), attached to `lower`, with the interface instance
  // of the physical device `physical` registered and enabled.
  static kernel::NTSTATUS Add(kernel::ObjectManager& objects, kernel::LowerDevice* lower,
                              const std::string& physical, std::shared_ptr<DockDevice>* device);
  ~DockDevice() override;

  void Dispatch(kernel::Irp& irp) override;

  uint32_t number() const { return number_; }
  const std::string& device_name() const { return device_name_; }
  const std::string& link_name() const { return link_name_; }
  const std::string& interface_name() const { return interface_name_; }

  // What tests look at.
  struct Snapshot {
    bool configured = false;
    bool removing = false;
    bool channel_open = false;
    bool registered = false;
    DockMachine machine;
    PipeMarks marks;
    size_t transmit_queued = 0;
    size_t receive_queued = 0;
    bool transmit_pending = false;
    bool receive_pending = false;
    bool report_pending = false;
    uint32_t open_count = 0;
    bool exclusive = false;
    kernel::DevicePowerState power = kernel::DevicePowerState::D0;
    bool wake_armed = false;
    int32_t io_count = 0;
    std::string serial;
    uint32_t unit = 0;
  };
  Snapshot snapshot();
  // The bus driver's device state for each system state and the deepest wake state.
  void SetPowerCapabilities(const PowerCapabilities& caps, kernel::DevicePowerState wake);

  struct Transfer;  // one transfer request with its URB and buffer

 private:
  DockDevice(kernel::ObjectManager& objects, kernel::LowerDevice* lower, uint32_t number);

  // Handlers.
  kernel::NTSTATUS Create(kernel::Irp& irp);
  kernel::NTSTATUS Close(kernel::Irp& irp);
  kernel::NTSTATUS ReadRequest(kernel::Irp& irp);
  kernel::NTSTATUS WriteRequest(kernel::Irp& irp);
  kernel::NTSTATUS DeviceControl(kernel::Irp& irp);
  void Pnp(kernel::Irp& irp);
  void Power(kernel::Irp& irp);

  // Device control requests.
  kernel::NTSTATUS Condition(uint32_t code, std::span<const uint8_t> in);
  kernel::NTSTATUS Abort();
  kernel::NTSTATUS WatchStatus(std::span<uint8_t> out, size_t* returned);
  kernel::NTSTATUS VendorIn(uint8_t request, std::span<uint8_t> out, size_t* returned);
  kernel::NTSTATUS Connect(std::span<uint8_t> out, size_t* returned);
  kernel::NTSTATUS Disconnect();
  kernel::NTSTATUS StringDescriptor(std::span<const uint8_t> in, std::span<uint8_t> out, size_t* returned);
  kernel::NTSTATUS RegisterEvents(std::span<const uint8_t> in);
  kernel::NTSTATUS SelectAltSetting(std::span<const uint8_t> in);
  kernel::NTSTATUS ControlRequest(std::span<const uint8_t> in, std::span<uint8_t> out, size_t* returned);

  // Plug and Play.
  kernel::NTSTATUS Start();
  void Teardown(bool remove);
  void Remove();

  // USB requests.
  kernel::NTSTATUS SyncUrb(kernel::Urb& urb);
  kernel::NTSTATUS Vendor(uint8_t request, uint16_t value, std::span<uint8_t> data, size_t* transferred = nullptr);
  kernel::NTSTATUS ResetBulkPipe(bool in);
  kernel::NTSTATUS AbortPipe(uint8_t endpoint);
  std::optional<kernel::PipeInformation> Pipe(std::optional<size_t> position);

  // Transfers.
  void StartChunk(uint64_t generation);
  void TransmitDone(const std::shared_ptr<Transfer>& t);
  void StartReceive(size_t length, size_t buffer_size, uint64_t generation);
  void ReceiveDone(const std::shared_ptr<Transfer>& t);
  void StartReport();
  void SubmitReport();
  void ReportDone(const std::shared_ptr<Transfer>& t);
  void StopReport();
  // Waits until the transfer of that direction is no longer pending; with `cancel`, cancels
  // what is in flight first (and again whenever a new chunk went out meanwhile).
  bool WaitTransferIdle(bool transmit, bool cancel, uint32_t timeout_ms);
  void CloseChannel();

  void IoReference();
  void IoRelease();

  kernel::ObjectManager& objects_;
  // Owned by the bus, which keeps it until the device is removed; the device may outlive it
  // (an open handle) but sends nothing down once removed.
  kernel::LowerDevice* lower_;
  const uint32_t number_;
  std::string device_name_;
  std::string link_name_;
  std::string interface_name_;

  std::mutex pnp_m_;      // one Plug and Play, power or open and close sequence at a time
  kernel::SpinLock lock_;  // the queues, the transfers' bookkeeping, the channel and dock state
  std::condition_variable_any changed_;  // the transmit-done, receive-done and watch-removed happenings

  // Under lock_.
  bool configured_ = false;
  bool removing_ = false;
  PipeMarks marks_;
  std::array<uint8_t, kDeviceDescriptorSize> device_descriptor_{};
  std::vector<std::array<uint8_t, kConfigBufferSize>> configs_;
  std::string serial_;
  uint32_t configuration_handle_ = 0;
  uint8_t configuration_value_ = 0;
  std::vector<kernel::InterfaceInformation> interfaces_;
  int32_t alt_setting_ = 0;
  std::optional<size_t> in_pipe_, out_pipe_, report_pipe_;

  bool open_ = false;
  uint64_t generation_ = 0;  // of the channel; transfers of an older one find it gone
  uint32_t unit_ = 0;
  std::unique_ptr<RingQueue> tx_, rx_;
  TransmitChain chain_;
  ReceiveTransfer receive_;
  std::shared_ptr<kernel::Irp> tx_irp_, rx_irp_;
  bool aborting_ = false;
  uint64_t transmit_done_ = 0;  // counts of the happenings, waited for through changed_
  uint64_t receive_done_ = 0;
  uint64_t watch_removed_ = 0;

  DockMachine machine_{DockState::NotStarted};
  std::array<std::shared_ptr<platform::Event>, 4> slots_;
  bool registered_ = false;

  OpenCount opens_;

  PowerCapabilities caps_ = DefaultPowerCapabilities();
  kernel::DevicePowerState wake_state_ = kernel::DevicePowerState::D2;
  kernel::DevicePowerState power_ = kernel::DevicePowerState::D0;
  bool wake_armed_ = false;

  // Under the cancel spin lock.
  std::shared_ptr<kernel::Irp> report_irp_;
  bool report_cancelled_ = false;
  kernel::KEvent report_idle_{kernel::EventType::Notification, true};

  kernel::InterlockedCount io_count_{1};
  kernel::KEvent idle_;
};

}  // namespace dock::driver
