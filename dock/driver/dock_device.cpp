#include "dock/driver/dock_device.hpp"

#include <algorithm>
#include <chrono>

#include "platform/byte_order.hpp"
#include "dock/interface/dock_protocol.hpp"
#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"
#include "dock/usb/usb_device.hpp"

namespace dock::driver {

using namespace kernel;
using Clock = std::chrono::steady_clock;

struct DockDevice::Transfer {
  std::shared_ptr<Irp> irp = std::make_shared<Irp>();
  Urb urb;
  std::vector<uint8_t> buffer;
  uint64_t generation = 0;
};

namespace {
std::string Decimal(uint32_t n) { return std::to_string(n); }

// A bulk or interrupt transfer request on a pipe.
std::shared_ptr<DockDevice::Transfer> MakeTransfer(const PipeInformation& pipe, size_t buffer_size, size_t length) {
  auto t = std::make_shared<DockDevice::Transfer>();
  t->buffer.assign(buffer_size, 0);
  t->urb.function = UrbFunction::BulkOrInterruptTransfer;
  t->urb.pipe = pipe;
  t->urb.direction_in = (pipe.endpoint & USB_DIR_IN) != 0;
  t->urb.short_ok = true;
  t->urb.buffer = std::span(t->buffer).first(length);
  t->irp->major = IrpMajor::InternalDeviceControl;
  t->irp->code = IOCTL_INTERNAL_USB_SUBMIT_URB;
  t->irp->urb = &t->urb;
  return t;
}
}  // namespace

DockDevice::DockDevice(ObjectManager& objects, LowerDevice* lower, uint32_t number)
    : objects_(objects), lower_(lower), number_(number) {
  device_name_ = "\\Device\\USBIPORT" + Decimal(number);
  link_name_ = "\\DosDevices\\USBIPORT" + Decimal(number);
}

DockDevice::~DockDevice() = default;

NTSTATUS DockDevice::Add(ObjectManager& objects, LowerDevice* lower, const std::string& physical,
                         std::shared_ptr<DockDevice>* device) {
  for (uint32_t n = 0; n <= kMaxDeviceNumber; ++n) {
    std::shared_ptr<DockDevice> d(new DockDevice(objects, lower, n));
    if (!NT_SUCCESS(objects.CreateDevice(d->device_name_, d))) continue;
    // A number whose link cannot be made is given up.
    if (!NT_SUCCESS(objects.CreateSymbolicLink(d->link_name_, d->device_name_))) {
      objects.DeleteDevice(d->device_name_);
      continue;
    }
    NTSTATUS status = objects.RegisterDeviceInterface(GUID_DOCK_INTERFACE, physical, d->device_name_, &d->interface_name_);
    if (NT_SUCCESS(status)) status = objects.SetDeviceInterfaceState(d->interface_name_, true);
    if (!NT_SUCCESS(status)) {
      objects.DeleteSymbolicLink(d->link_name_);
      objects.DeleteDevice(d->device_name_);
      return status;
    }
    *device = std::move(d);
    return STATUS_SUCCESS;
  }
  return STATUS_INSUFFICIENT_RESOURCES;
}

DockDevice::Snapshot DockDevice::snapshot() {
  Snapshot s;
  {
    std::lock_guard lock(lock_);
    s.configured = configured_;
    s.removing = removing_;
    s.channel_open = open_;
    s.registered = registered_;
    s.machine = machine_;
    s.marks = marks_;
    s.transmit_queued = tx_ ? tx_->count() : 0;
    s.receive_queued = rx_ ? rx_->count() : 0;
    s.transmit_pending = chain_.pending();
    s.receive_pending = receive_.pending();
    s.open_count = opens_.count();
    s.exclusive = opens_.exclusive();
    s.power = power_;
    s.wake_armed = wake_armed_;
    s.serial = serial_;
    s.unit = unit_;
  }
  {
    std::lock_guard lock(CancelSpinLock());
    s.report_pending = report_irp_ != nullptr;
  }
  s.io_count = io_count_.value();
  return s;
}

void DockDevice::SetPowerCapabilities(const PowerCapabilities& caps, DevicePowerState wake) {
  std::lock_guard lock(lock_);
  caps_ = caps;
  wake_state_ = wake;
}

void DockDevice::IoReference() { io_count_.Increment(); }
void DockDevice::IoRelease() {
  if (io_count_.Decrement() == 0) idle_.Set();
}

// ---- dispatch

void DockDevice::Dispatch(Irp& irp) {
  switch (irp.major) {
    case IrpMajor::Create:
      irp.Complete(Create(irp), 0);
      return;
    case IrpMajor::Close:
      irp.Complete(Close(irp), 0);
      return;
    case IrpMajor::Read:
    case IrpMajor::Write:
    case IrpMajor::DeviceControl: {
      irp.io_status.information = 0;
      // Counted before the check, so that a remove either refuses this request or waits for it.
      IoReference();
      NTSTATUS refusal;
      {
        std::lock_guard lock(lock_);
        refusal = DispatchRefusal(configured_, removing_, open_);
      }
      NTSTATUS status = refusal;
      if (NT_SUCCESS(refusal)) {
        if (irp.major == IrpMajor::Read) status = ReadRequest(irp);
        else if (irp.major == IrpMajor::Write) status = WriteRequest(irp);
        else status = DeviceControl(irp);
      }
      IoRelease();
      irp.Complete(status, NT_SUCCESS(status) ? irp.io_status.information : 0);
      return;
    }
    case IrpMajor::Pnp:
      Pnp(irp);
      return;
    case IrpMajor::Power:
      Power(irp);
      return;
    case IrpMajor::InternalDeviceControl:
      irp.Complete(STATUS_INVALID_DEVICE_REQUEST);
      return;
  }
}

// ---- create and close

NTSTATUS DockDevice::Create(Irp& irp) {
  std::lock_guard pnp(pnp_m_);
  {
    std::lock_guard lock(lock_);
    if (removing_) return STATUS_DELETE_PENDING;
  }
  if (!irp.has_file_name) {
    std::lock_guard lock(lock_);
    return opens_.Open(irp.share_access);
  }
  const auto unit = ParseUnitNumber(irp.file_name);
  if (!unit) return STATUS_INVALID_PARAMETER;
  // An open channel ends first, so that nothing of it is still in flight in the new one.
  CloseChannel();
  std::lock_guard lock(lock_);
  open_ = true;
  ++generation_;
  unit_ = *unit;
  tx_ = std::make_unique<RingQueue>(kTransmitQueueSize);
  rx_ = std::make_unique<RingQueue>(kReceiveQueueSize);
  chain_ = TransmitChain{};
  receive_ = ReceiveTransfer{};
  tx_irp_.reset();
  rx_irp_.reset();
  aborting_ = false;
  slots_ = {};
  registered_ = false;
  machine_ = ApplyDockInput(machine_, DockInput::Opened, DockTransport::Driver);
  return STATUS_SUCCESS;
}

NTSTATUS DockDevice::Close(Irp& irp) {
  std::lock_guard pnp(pnp_m_);
  if (irp.has_file_name) {
    CloseChannel();
  } else {
    std::lock_guard lock(lock_);
    opens_.Close();
  }
  std::lock_guard lock(lock_);
  marks_ = PipeMarks{};
  return STATUS_SUCCESS;
}

void DockDevice::CloseChannel() {
  {
    std::lock_guard lock(lock_);
    if (!open_) return;
  }
  // The chain is let finish, but a dock that never takes the data does not hold the close.
  if (!WaitTransferIdle(true, false, kCloseTransmitWaitMs)) WaitTransferIdle(true, true, kCloseTransmitWaitMs);
  WaitTransferIdle(false, true, kCloseTransmitWaitMs);
  std::lock_guard lock(lock_);
  registered_ = false;
  slots_ = {};
  open_ = false;
  ++generation_;
  tx_.reset();
  rx_.reset();
  chain_.Forget();
  receive_.Forget();
  tx_irp_.reset();
  rx_irp_.reset();
  aborting_ = false;
}

bool DockDevice::WaitTransferIdle(bool transmit, bool cancel, uint32_t timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  std::unique_lock lock(lock_);
  if (transmit && cancel) aborting_ = true;
  bool idle = false;
  for (;;) {
    const bool pending = transmit ? chain_.pending() : receive_.pending();
    if (!pending) {
      idle = true;
      break;
    }
    if (Clock::now() >= deadline) break;
    if (cancel) {
      auto irp = transmit ? tx_irp_ : rx_irp_;
      if (irp) {
        lock.unlock();
        IoCancelIrp(*irp);
        lock.lock();
      }
    }
    const uint64_t seen = transmit ? transmit_done_ : receive_done_;
    // A cancelled transfer completes at once; the short step catches a chunk started meanwhile.
    changed_.wait_until(lock, std::min(deadline, Clock::now() + std::chrono::milliseconds(cancel ? 20 : 200)),
                        [&] { return (transmit ? transmit_done_ : receive_done_) != seen; });
  }
  if (transmit && cancel) aborting_ = false;
  return idle;
}

// ---- reads and writes

NTSTATUS DockDevice::WriteRequest(Irp& irp) {
  if (irp.buffer.empty()) return STATUS_INVALID_PARAMETER;
  bool stalled, gone;
  {
    std::lock_guard lock(lock_);
    stalled = marks_.stall_out;
    gone = marks_.not_responding;
  }
  if (stalled) {
    ResetBulkPipe(false);
    return STATUS_DEVICE_NOT_READY;
  }
  if (gone) return STATUS_DEVICE_NOT_CONNECTED;
  TransmitChain::WriteResult result;
  uint64_t generation;
  {
    std::lock_guard lock(lock_);
    // A teardown may have ended the channel since the dispatcher looked.
    if (!open_) return STATUS_DELETE_PENDING;
    result = chain_.Write(*tx_, irp.buffer);
    generation = generation_;
  }
  if (result.start) StartChunk(generation);
  irp.io_status.information = result.stored;
  return STATUS_SUCCESS;
}

void DockDevice::StartChunk(uint64_t generation) {
  std::shared_ptr<Transfer> t;
  bool give_up = false;
  {
    std::lock_guard lock(lock_);
    if (!open_ || generation_ != generation || !chain_.pending()) return;
    const auto pipe = Pipe(out_pipe_);
    if (aborting_ || !pipe) {
      give_up = true;
      chain_.Forget();
      ++transmit_done_;
    } else {
      t = MakeTransfer(*pipe, chain_.chunk_length(), chain_.chunk_length());
      t->generation = generation;
      chain_.PeekChunk(*tx_, t->buffer);
      tx_irp_ = t->irp;
    }
  }
  if (give_up) {
    changed_.notify_all();
    return;
  }
  IoReference();
  std::weak_ptr<DockDevice> self = weak_from_this();
  t->irp->SetCompletionRoutine([self, t](Irp&) {
    if (auto d = self.lock()) d->TransmitDone(t);
  });
  lower_->CallDriver(t->irp);
}

void DockDevice::TransmitDone(const std::shared_ptr<Transfer>& t) {
  bool next = false;
  {
    std::lock_guard lock(lock_);
    if (open_ && generation_ == t->generation) {
      const auto c = chain_.Complete(*tx_, t->urb.transferred, t->urb.status, aborting_, marks_);
      tx_irp_.reset();
      next = c.next == TransmitChain::Next::SendNext;
      if (!next) ++transmit_done_;
    } else if (tx_irp_ == t->irp) {
      tx_irp_.reset();
    }
  }
  IoRelease();
  changed_.notify_all();
  if (next) StartChunk(t->generation);
}

NTSTATUS DockDevice::ReadRequest(Irp& irp) {
  if (irp.buffer.empty()) return STATUS_INVALID_PARAMETER;
  bool stalled, gone;
  {
    std::lock_guard lock(lock_);
    stalled = marks_.stall_in;
    gone = marks_.not_responding;
  }
  if (stalled) {
    ResetBulkPipe(true);
    return STATUS_DEVICE_NOT_READY;
  }
  if (gone) return STATUS_DEVICE_NOT_CONNECTED;
  ReceiveTransfer::ReadResult result;
  uint64_t generation;
  {
    std::lock_guard lock(lock_);
    if (!open_) return STATUS_DELETE_PENDING;
    result = receive_.Read(*rx_, irp.buffer);
    generation = generation_;
  }
  if (result.start) StartReceive(*result.start, result.buffer_size, generation);
  irp.io_status.information = result.taken;
  return STATUS_SUCCESS;
}

void DockDevice::StartReceive(size_t length, size_t buffer_size, uint64_t generation) {
  std::shared_ptr<Transfer> t;
  {
    std::lock_guard lock(lock_);
    if (!open_ || generation_ != generation || !receive_.pending()) return;
    const auto pipe = Pipe(in_pipe_);
    if (!pipe) {
      receive_.Forget();
      ++receive_done_;
      return;
    }
    t = MakeTransfer(*pipe, buffer_size, length);
    t->generation = generation;
    rx_irp_ = t->irp;
  }
  IoReference();
  std::weak_ptr<DockDevice> self = weak_from_this();
  t->irp->SetCompletionRoutine([self, t](Irp&) {
    if (auto d = self.lock()) d->ReceiveDone(t);
  });
  lower_->CallDriver(t->irp);
}

void DockDevice::ReceiveDone(const std::shared_ptr<Transfer>& t) {
  {
    std::lock_guard lock(lock_);
    if (open_ && generation_ == t->generation) {
      receive_.Complete(*rx_, std::span(t->buffer).first(t->urb.transferred), t->urb.status, marks_);
      rx_irp_.reset();
      ++receive_done_;
    } else if (rx_irp_ == t->irp) {
      rx_irp_.reset();
    }
  }
  IoRelease();
  changed_.notify_all();
}

// ---- the report transfer

void DockDevice::StartReport() {
  {
    std::lock_guard lock(lock_);
    if (!configured_ || removing_ || !report_pipe_) return;
  }
  {
    std::lock_guard lock(CancelSpinLock());
    if (report_irp_) return;
    report_cancelled_ = false;
  }
  SubmitReport();
}

void DockDevice::SubmitReport() {
  std::optional<PipeInformation> pipe;
  {
    std::lock_guard lock(lock_);
    if (configured_ && !removing_) pipe = Pipe(report_pipe_);
  }
  std::shared_ptr<Transfer> t;
  {
    std::lock_guard lock(CancelSpinLock());
    if (report_cancelled_ || !pipe) {
      report_irp_.reset();
      report_idle_.Set();
      return;
    }
    t = MakeTransfer(*pipe, kReportSize, kReportSize);
    report_irp_ = t->irp;
    report_idle_.Reset();
  }
  IoReference();
  std::weak_ptr<DockDevice> self = weak_from_this();
  t->irp->SetCompletionRoutine([self, t](Irp&) {
    if (auto d = self.lock()) d->ReportDone(t);
  });
  lower_->CallDriver(t->irp);
  // A stop that came between the check and the submission has aborted nothing; end it here.
  bool cancelled;
  {
    std::lock_guard lock(CancelSpinLock());
    cancelled = report_cancelled_;
  }
  if (cancelled) IoCancelIrp(*t->irp);
}

void DockDevice::ReportDone(const std::shared_ptr<Transfer>& t) {
  bool cancelled;
  {
    std::lock_guard lock(CancelSpinLock());
    cancelled = report_cancelled_;
  }
  std::shared_ptr<platform::Event> signal;
  bool resubmit;
  {
    std::lock_guard lock(lock_);
    const auto outcome = CompleteReport(machine_, registered_, t->urb.status,
                                        std::span(t->buffer).first(t->urb.transferred), cancelled, marks_);
    machine_ = outcome.machine;
    if (outcome.event) signal = slots_[static_cast<size_t>(*outcome.event)];
    if (outcome.wake_status_waiter) ++watch_removed_;
    resubmit = outcome.resubmit && configured_ && !removing_ && power_ == DevicePowerState::D0;
  }
  if (signal) signal->Set();
  changed_.notify_all();
  if (resubmit) {
    SubmitReport();
  } else {
    std::lock_guard lock(CancelSpinLock());
    if (report_irp_ == t->irp) report_irp_.reset();
    report_idle_.Set();
  }
  IoRelease();
}

void DockDevice::StopReport() {
  {
    std::lock_guard lock(CancelSpinLock());
    report_cancelled_ = true;
    if (!report_irp_) return;
  }
  std::optional<PipeInformation> pipe;
  {
    std::lock_guard lock(lock_);
    pipe = Pipe(report_pipe_);
  }
  if (pipe) AbortPipe(pipe->endpoint);
  if (!report_idle_.Wait(kCloseTransmitWaitMs)) {
    std::shared_ptr<Irp> irp;
    {
      std::lock_guard lock(CancelSpinLock());
      irp = report_irp_;
    }
    if (irp) IoCancelIrp(*irp);
    report_idle_.Wait(kCloseTransmitWaitMs);
  }
}

// ---- USB requests

std::optional<PipeInformation> DockDevice::Pipe(std::optional<size_t> position) {
  if (!position || interfaces_.empty() || *position >= interfaces_[0].pipes.size()) return std::nullopt;
  return interfaces_[0].pipes[*position];
}

NTSTATUS DockDevice::SyncUrb(Urb& urb) {
  auto irp = std::make_shared<Irp>();
  irp->major = IrpMajor::InternalDeviceControl;
  irp->code = IOCTL_INTERNAL_USB_SUBMIT_URB;
  irp->urb = &urb;
  auto done = std::make_shared<KEvent>();
  irp->SetCompletionRoutine([done](Irp&) { done->Set(); });
  NTSTATUS status = lower_->CallDriver(irp);
  if (status == STATUS_PENDING) {
    KTimer timer;
    timer.Set(kSyncRequestTimeoutMs, [irp] { IoCancelIrp(*irp); });
    done->Wait();
    timer.Cancel();
  }
  status = irp->io_status.status;
  return status;
}

NTSTATUS DockDevice::Vendor(uint8_t request, uint16_t value, std::span<uint8_t> data, size_t* transferred) {
  Urb urb;
  urb.function = UrbFunction::ControlTransfer;
  urb.setup = VendorSetup(request, value);
  urb.setup.length = static_cast<uint16_t>(data.size());
  urb.buffer = data;
  urb.timeout_ms = kVendorTransferBoundMs;
  const NTSTATUS status = SyncUrb(urb);
  if (transferred != nullptr) *transferred = NT_SUCCESS(status) ? urb.transferred : 0;
  return status;
}

NTSTATUS DockDevice::AbortPipe(uint8_t endpoint) {
  Urb urb;
  urb.function = UrbFunction::AbortPipe;
  urb.pipe.endpoint = endpoint;
  return SyncUrb(urb);
}

NTSTATUS DockDevice::ResetBulkPipe(bool in) {
  std::optional<PipeInformation> pipe;
  {
    std::lock_guard lock(lock_);
    pipe = Pipe(in ? in_pipe_ : out_pipe_);
  }
  if (!pipe) return STATUS_INVALID_DEVICE_STATE;
  Urb clear;
  clear.function = UrbFunction::ControlTransfer;
  clear.setup = {USB_RECIP_ENDPOINT, USB_REQ_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_HALT, pipe->endpoint, 0};
  SyncUrb(clear);
  Urb reset;
  reset.function = UrbFunction::ResetPipe;
  reset.pipe = *pipe;
  const NTSTATUS status = SyncUrb(reset);
  std::lock_guard lock(lock_);
  (in ? marks_.stall_in : marks_.stall_out) = false;
  return status;
}

// ---- device control

NTSTATUS DockDevice::DeviceControl(Irp& irp) {
  size_t interfaces;
  {
    std::lock_guard lock(lock_);
    interfaces = interfaces_.size();
  }
  const NTSTATUS check = CheckRequestBuffers(irp.code, irp.input.size(), irp.output.size(), interfaces);
  if (!NT_SUCCESS(check)) return check;
  size_t& returned = irp.io_status.information;
  switch (irp.code) {
    case IOCTL_DOCK_SELECT_ALT_SETTING: return SelectAltSetting(irp.input);
    case IOCTL_DOCK_GET_ALT_SETTING: {
      std::lock_guard lock(lock_);
      zolaria::StoreLe32(irp.output, 0, static_cast<uint32_t>(alt_setting_));
      returned = 4;
      return STATUS_SUCCESS;
    }
    case IOCTL_DOCK_GET_INTERFACE_LIST: {
      std::lock_guard lock(lock_);
      for (size_t i = 0; i < interfaces_.size(); ++i) {
        const auto& info = interfaces_[i];
        const InterfaceEntry entry{info.number, info.alternate, info.protocol, 0};
        const auto bytes = entry.Encode();
        std::copy(bytes.begin(), bytes.end(), irp.output.begin() + static_cast<std::ptrdiff_t>(4 * i));
      }
      returned = 4 * interfaces_.size();
      return STATUS_SUCCESS;
    }
    case IOCTL_DOCK_SET_WRITE_CONDITION:
    case IOCTL_DOCK_SET_READ_CONDITION:
    case IOCTL_DOCK_SET_ERASE_CONDITION: return Condition(irp.code, irp.input);
    case IOCTL_DOCK_ABORT_TRANSFER: return Abort();
    case IOCTL_DOCK_GET_WATCH_STATUS: return WatchStatus(irp.output, &returned);
    case IOCTL_DOCK_GET_CID: return VendorIn(DOCK_REQ_GET_CID, irp.output.first(16), &returned);
    case IOCTL_DOCK_GET_CSD: return VendorIn(DOCK_REQ_GET_CSD, irp.output.first(16), &returned);
    case IOCTL_DOCK_CONNECT: return Connect(irp.output, &returned);
    case IOCTL_DOCK_DISCONNECT: return Disconnect();
    case IOCTL_DOCK_GET_STRING_DESCRIPTOR: return StringDescriptor(irp.input, irp.output, &returned);
    case IOCTL_DOCK_REGISTER_EVENTS: return RegisterEvents(irp.input);
    case IOCTL_DOCK_GET_DEVICE_DESCRIPTOR: {
      std::lock_guard lock(lock_);
      std::copy(device_descriptor_.begin(), device_descriptor_.end(), irp.output.begin());
      returned = kDeviceDescriptorSize;
      return STATUS_SUCCESS;
    }
    case IOCTL_DOCK_GET_CONFIG_DESCRIPTOR: {
      std::lock_guard lock(lock_);
      if (configs_.empty()) return STATUS_INVALID_DEVICE_STATE;
      std::copy(configs_[0].begin(), configs_[0].end(), irp.output.begin());
      returned = kConfigBufferSize;
      return STATUS_SUCCESS;
    }
    case IOCTL_DOCK_CONTROL_REQUEST: return ControlRequest(irp.input, irp.output, &returned);
    default: return STATUS_NOT_IMPLEMENTED;
  }
}

NTSTATUS DockDevice::SelectAltSetting(std::span<const uint8_t> in) {
  Urb urb;
  urb.function = UrbFunction::SelectInterface;
  urb.interface_number = 0;
  urb.alternate_setting = in[0];
  const NTSTATUS status = SyncUrb(urb);
  if (!NT_SUCCESS(status) || urb.interfaces.empty()) return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  std::lock_guard lock(lock_);
  if (interfaces_.empty()) return STATUS_INVALID_DEVICE_STATE;
  interfaces_[0] = urb.interfaces[0];
  alt_setting_ = in[0];
  return STATUS_SUCCESS;
}

NTSTATUS DockDevice::Condition(uint32_t code, std::span<const uint8_t> in) {
  const uint8_t request = code == IOCTL_DOCK_SET_WRITE_CONDITION  ? DOCK_REQ_WRITE_CONDITION
                          : code == IOCTL_DOCK_SET_READ_CONDITION ? DOCK_REQ_READ_CONDITION
                                                                  : DOCK_REQ_ERASE_CONDITION;
  std::array<uint8_t, TransferCondition::kSize> condition{};
  std::copy_n(in.begin(), condition.size(), condition.begin());
  const NTSTATUS status = Vendor(request, 0, condition);
  if (!NT_SUCCESS(status)) return STATUS_INVALID_DEVICE_REQUEST;
  if (code != IOCTL_DOCK_SET_ERASE_CONDITION) {
    std::lock_guard lock(lock_);
    machine_ = ApplyDockInput(machine_, code == IOCTL_DOCK_SET_WRITE_CONDITION ? DockInput::WriteCondition
                                                                             : DockInput::ReadCondition,
                              DockTransport::Driver);
  }
  return STATUS_SUCCESS;
}

NTSTATUS DockDevice::Abort() {
  bool transmit, receive;
  {
    std::lock_guard lock(lock_);
    transmit = chain_.pending();
    receive = receive_.pending();
  }
  if (transmit) {
    WaitTransferIdle(true, true, kCloseTransmitWaitMs);
    ResetBulkPipe(false);
  }
  {
    std::lock_guard lock(lock_);
    if (tx_) tx_->Drop(tx_->count());
  }
  if (receive) {
    WaitTransferIdle(false, true, kCloseTransmitWaitMs);
    ResetBulkPipe(true);
  }
  {
    std::lock_guard lock(lock_);
    if (rx_) rx_->Drop(rx_->count());
  }
  Vendor(DOCK_REQ_ABORT, 0, {});
  const NTSTATUS status = Vendor(DOCK_REQ_ABORT, 1, {});
  std::lock_guard lock(lock_);
  machine_ = ApplyDockInput(machine_, DockInput::Abort, DockTransport::Driver);
  return status;
}

NTSTATUS DockDevice::WatchStatus(std::span<uint8_t> out, size_t* returned) {
  bool abort = false;
  bool waited = false;
  {
    std::unique_lock lock(lock_);
    if (machine_.state == DockState::NotStarted) return STATUS_INVALID_DEVICE_REQUEST;
    const bool transmit = chain_.pending();
    const bool receive = receive_.pending();
    if ((transmit || receive) && !marks_.not_responding) {
      const uint64_t tx0 = transmit_done_, rx0 = receive_done_, removed0 = watch_removed_;
      changed_.wait_for(lock, std::chrono::milliseconds(kStatusBulkWaitMs), [&] {
        return watch_removed_ != removed0 || (transmit && transmit_done_ != tx0) ||
               (receive && receive_done_ != rx0);
      });
      abort = watch_removed_ != removed0 || marks_.stall_in || marks_.stall_out;
      waited = true;
    }
  }
  if (abort) Abort();
  // After a wait for bulk traffic a stalled pipe is reset here; otherwise the next read or write
  // in its direction resets it and reports the stall.
  if (waited) {
    bool stall_in, stall_out;
    {
      std::lock_guard lock(lock_);
      stall_in = marks_.stall_in;
      stall_out = marks_.stall_out;
    }
    if (stall_out) ResetBulkPipe(false);
    if (stall_in) ResetBulkPipe(true);
  }
  std::array<uint8_t, WatchStatus::kSize> status_bytes{};
  size_t got = 0;
  const NTSTATUS status = Vendor(DOCK_REQ_GET_STATUS, 0, status_bytes, &got);
  if (!NT_SUCCESS(status)) return status;
  std::copy(status_bytes.begin(), status_bytes.end(), out.begin());
  *returned = WatchStatus::kSize;
  std::lock_guard lock(lock_);
  machine_ = ApplyDockInput(machine_, DockInput::StatusRead, DockTransport::Driver, true, status_bytes[0]);
  return STATUS_SUCCESS;
}

NTSTATUS DockDevice::VendorIn(uint8_t request, std::span<uint8_t> out, size_t* returned) {
  size_t got = 0;
  const NTSTATUS status = Vendor(request, 0, out, &got);
  if (NT_SUCCESS(status)) *returned = out.size();
  return status;
}

NTSTATUS DockDevice::Connect(std::span<uint8_t> out, size_t* returned) {
  {
    std::lock_guard lock(lock_);
    machine_ = ApplyDockInput(machine_, DockInput::Connect, DockTransport::Driver);
  }
  return VendorIn(DOCK_REQ_CONNECT, out.first(1), returned);
}

NTSTATUS DockDevice::Disconnect() {
  const NTSTATUS status = Vendor(DOCK_REQ_DISCONNECT, 0, {});
  std::lock_guard lock(lock_);
  machine_ = ApplyDockInput(machine_, DockInput::Disconnect, DockTransport::Driver, NT_SUCCESS(status));
  return status;
}

NTSTATUS DockDevice::StringDescriptor(std::span<const uint8_t> in, std::span<uint8_t> out, size_t* returned) {
  Urb urb;
  urb.function = UrbFunction::GetDescriptorFromDevice;
  urb.descriptor_type = USB_DT_STRING;
  urb.descriptor_index = in[0];
  urb.language = USB_LANG_EN_US;
  urb.buffer = out.first(std::min<size_t>(out.size(), 0xFFFF));
  const NTSTATUS status = SyncUrb(urb);
  if (NT_SUCCESS(status)) *returned = out.size();
  return status;
}

NTSTATUS DockDevice::RegisterEvents(std::span<const uint8_t> in) {
  const auto set = DockEventSet::Decode(in);
  std::array<std::shared_ptr<platform::Event>, 4> slots;
  for (size_t i = 0; i < slots.size(); ++i) slots[i] = platform::FindEvent(set->events[i]);
  std::lock_guard lock(lock_);
  slots_ = slots;
  registered_ = true;
  return STATUS_SUCCESS;
}

NTSTATUS DockDevice::ControlRequest(std::span<const uint8_t> in, std::span<uint8_t> out, size_t* returned) {
  const auto check = CheckControlRequest(in, out.size());
  if (!NT_SUCCESS(check.status)) return check.status;
  std::vector<uint8_t> data(check.setup.length);
  if (!check.setup.device_to_host())
    std::copy_n(in.begin() + SetupPacket::kSize, data.size(), data.begin());
  Urb urb;
  urb.function = UrbFunction::ControlTransfer;
  urb.setup = check.setup;
  urb.buffer = data;
  const NTSTATUS status = SyncUrb(urb);
  if (!NT_SUCCESS(status)) return status;
  // The buffered request's one buffer: the setup packet, then the data stage.
  std::fill(out.begin(), out.end(), 0);
  std::copy_n(in.begin(), SetupPacket::kSize, out.begin());
  std::copy(data.begin(), data.end(), out.begin() + SetupPacket::kSize);
  *returned = check.setup.length + kControlRequestHeader;
  return STATUS_SUCCESS;
}

// ---- Plug and Play

void DockDevice::Pnp(Irp& irp) {
  switch (irp.pnp_minor) {
    case PnpMinor::StartDevice: {
      // The lower drivers start first.
      auto down = std::make_shared<Irp>();
      down->major = IrpMajor::Pnp;
      down->pnp_minor = PnpMinor::StartDevice;
      lower_->CallDriver(down);
      std::lock_guard pnp(pnp_m_);
      irp.Complete(Start());
      return;
    }
    case PnpMinor::StopDevice: {
      Teardown(false);
      auto down = std::make_shared<Irp>();
      down->major = IrpMajor::Pnp;
      down->pnp_minor = PnpMinor::StopDevice;
      lower_->CallDriver(down);
      irp.Complete(STATUS_SUCCESS);
      return;
    }
    case PnpMinor::RemoveDevice:
      Remove();
      irp.Complete(STATUS_SUCCESS);
      return;
    case PnpMinor::Other: {
      auto down = std::make_shared<Irp>();
      down->major = IrpMajor::Pnp;
      down->pnp_minor = irp.pnp_minor;
      lower_->CallDriver(down);
      irp.Complete(down->io_status.status);
      return;
    }
  }
}

NTSTATUS DockDevice::Start() {
  {
    std::lock_guard lock(lock_);
    machine_ = ApplyDockInput(machine_, DockInput::Started, DockTransport::Driver);
  }
  Urb device;
  device.function = UrbFunction::GetDescriptorFromDevice;
  device.descriptor_type = USB_DT_DEVICE;
  std::array<uint8_t, kDeviceDescriptorSize> descriptor{};
  device.buffer = descriptor;
  NTSTATUS status = SyncUrb(device);
  if (!NT_SUCCESS(status)) return status;
  {
    std::lock_guard lock(lock_);
    device_descriptor_ = descriptor;
  }
  const uint8_t configurations = descriptor[17];
  if (configurations == 0) return STATUS_SUCCESS;
  std::vector<std::array<uint8_t, kConfigBufferSize>> configs(configurations);
  for (uint8_t i = 0; i < configurations; ++i) {
    Urb config;
    config.function = UrbFunction::GetDescriptorFromDevice;
    config.descriptor_type = USB_DT_CONFIG;
    config.descriptor_index = i;
    config.buffer = configs[i];
    status = SyncUrb(config);
    if (!NT_SUCCESS(status)) return status;
  }
  std::string serial;
  if (descriptor[16] != 0) {
    std::array<uint8_t, kSerialRequestSize> raw{};
    Urb text;
    text.function = UrbFunction::GetDescriptorFromDevice;
    text.descriptor_type = USB_DT_STRING;
    text.descriptor_index = descriptor[16];
    text.language = USB_LANG_EN_US;
    text.buffer = raw;
    if (NT_SUCCESS(SyncUrb(text))) serial = usb::StringDescriptorText(std::span(raw).first(text.transferred));
  }
  const auto& first = configs[0];
  const uint8_t interface_count = first[4];
  if (interface_count > kMaxInterfaces) return STATUS_INVALID_PARAMETER;
  const size_t total = std::min<size_t>(zolaria::LoadLe16(first, 2), kConfigBufferSize);
  Urb select;
  select.function = UrbFunction::SelectConfiguration;
  select.configuration = std::span(first).first(total);
  status = SyncUrb(select);
  if (!NT_SUCCESS(status)) return status;
  // Each interface the configuration lists is its first interface descriptor: the dock has one.
  std::vector<InterfaceInformation> interfaces;
  for (size_t i = 0; i < interface_count && !select.interfaces.empty(); ++i) interfaces.push_back(select.interfaces[0]);
  std::optional<size_t> in_pipe, out_pipe, report_pipe;
  if (!interfaces.empty()) {
    const auto& pipes = interfaces[0].pipes;
    for (size_t p = 0; p < pipes.size(); ++p) {
      if (pipes[p].type == PipeType::Bulk && (pipes[p].endpoint & USB_DIR_IN) != 0) {
        if (!in_pipe) in_pipe = p;
      } else if (pipes[p].type == PipeType::Bulk) {
        if (!out_pipe) out_pipe = p;
      } else if (pipes[p].type == PipeType::Interrupt) {
        if (!report_pipe) report_pipe = p;
      }
    }
  }
  {
    std::lock_guard lock(lock_);
    configs_ = std::move(configs);
    serial_ = serial;
    configuration_handle_ = select.configuration_handle;
    configuration_value_ = configs_[0][5];
    interfaces_ = std::move(interfaces);
    alt_setting_ = 0;
    // A position found once is kept.
    if (!in_pipe_) in_pipe_ = in_pipe;
    if (!out_pipe_) out_pipe_ = out_pipe;
    if (!report_pipe_) report_pipe_ = report_pipe;
    configured_ = true;
    marks_ = PipeMarks{};
    tx_irp_.reset();
    rx_irp_.reset();
    slots_ = {};
    registered_ = false;
    machine_ = ApplyDockInput(machine_, DockInput::Configured, DockTransport::Driver);
  }
  StartReport();
  return STATUS_SUCCESS;
}

void DockDevice::Teardown(bool remove) {
  std::shared_ptr<platform::Event> gone;
  bool open;
  {
    std::lock_guard lock(lock_);
    open = open_;
    if (open_ && registered_) gone = slots_[DOCK_EVENT_DEVICE_GONE];
  }
  if (gone) {
    gone->Set();
    // The card library's status monitor closes its handle meanwhile.
    DelayExecution(kDeviceGoneGraceMs);
  }
  std::lock_guard pnp(pnp_m_);
  if (open) CloseChannel();
  StopReport();
  WaitTransferIdle(true, true, kCloseTransmitWaitMs);
  WaitTransferIdle(false, true, kCloseTransmitWaitMs);
  if (!remove) {
    Urb none;
    none.function = UrbFunction::SelectConfiguration;
    SyncUrb(none);
  }
  std::lock_guard lock(lock_);
  configured_ = false;
  if (remove) {
    removing_ = true;
    interfaces_.clear();
    configs_.clear();
  }
  machine_ = ApplyDockInput(machine_, DockInput::Stopped, DockTransport::Driver);
}

void DockDevice::Remove() {
  Teardown(true);
  objects_.SetDeviceInterfaceState(interface_name_, false);
  IoRelease();
  idle_.Wait(kCloseTransmitWaitMs);
  auto down = std::make_shared<Irp>();
  down->major = IrpMajor::Pnp;
  down->pnp_minor = PnpMinor::RemoveDevice;
  lower_->CallDriver(down);
  // The name and the link go now; the object itself when its last handle closes.
  objects_.DeleteSymbolicLink(link_name_);
  objects_.DeleteDevice(device_name_);
}

// ---- power

void DockDevice::Power(Irp& irp) {
  // Each power request lets the next one in before it is passed on (PoStartNextPowerIrp).
  const auto pass_down = [this](const Irp& up, std::function<void(Irp&)> then = nullptr) {
    auto down = std::make_shared<Irp>();
    down->major = IrpMajor::Power;
    down->power_minor = up.power_minor;
    down->power_type = up.power_type;
    down->system_state = up.system_state;
    down->device_state = up.device_state;
    if (then) down->SetCompletionRoutine(std::move(then));
    return lower_->CallDriver(down);
  };
  switch (irp.power_minor) {
    case PowerMinor::QueryPower: {
      bool open;
      {
        std::lock_guard lock(lock_);
        open = open_;
      }
      const NTSTATUS refusal = QueryPowerResult(open);
      if (!NT_SUCCESS(refusal)) {
        irp.Complete(refusal);
        return;
      }
      pass_down(irp);
      irp.Complete(STATUS_SUCCESS);
      return;
    }
    case PowerMinor::SetPower: {
      if (irp.power_type == PowerType::System) {
        DevicePowerState wanted, current;
        {
          std::lock_guard lock(lock_);
          wanted = DeviceStateFor(irp.system_state, wake_armed_, caps_);
          current = power_;
        }
        if (wanted != current) {
          // The device's own set-power request (PoRequestPowerIrp), then the system one goes down.
          Irp device;
          device.major = IrpMajor::Power;
          device.power_minor = PowerMinor::SetPower;
          device.power_type = PowerType::Device;
          device.device_state = wanted;
          Dispatch(device);
          if (wanted == DevicePowerState::D0) StartReport();
          else StopReport();
        }
        pass_down(irp);
        irp.Complete(STATUS_SUCCESS);
        return;
      }
      const DevicePowerState state = irp.device_state;
      if (state != DevicePowerState::D0) {
        std::lock_guard lock(lock_);
        power_ = state;
      }
      pass_down(irp);
      if (state == DevicePowerState::D0) {
        std::lock_guard lock(lock_);
        power_ = DevicePowerState::D0;
      }
      irp.Complete(STATUS_SUCCESS);
      return;
    }
    case PowerMinor::WaitWake: {
      NTSTATUS check;
      {
        std::lock_guard lock(lock_);
        check = WaitWakeResult(power_, wake_state_, wake_armed_);
        if (NT_SUCCESS(check)) wake_armed_ = true;
      }
      if (!NT_SUCCESS(check)) {
        irp.Complete(check);
        return;
      }
      // Armed until the bus driver completes it (a wake, or a cancel).
      std::weak_ptr<DockDevice> self = weak_from_this();
      const NTSTATUS status = pass_down(irp, [self](Irp&) {
        if (auto d = self.lock()) {
          std::lock_guard lock(d->lock_);
          d->wake_armed_ = false;
        }
      });
      irp.Complete(status);
      return;
    }
    case PowerMinor::Other:
      pass_down(irp);
      irp.Complete(STATUS_SUCCESS);
      return;
  }
}

}  // namespace dock::driver
