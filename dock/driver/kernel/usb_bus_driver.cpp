#include "dock/driver/kernel/usb_bus_driver.hpp"

#include <algorithm>

namespace dock::driver::kernel {

USBD_STATUS UsbdStatusOf(usb::UsbStatus status) {
  switch (status) {
    case usb::UsbStatus::Ok: return USBD_STATUS_SUCCESS;
    case usb::UsbStatus::Stall: return USBD_STATUS_STALL_PID;
    case usb::UsbStatus::NoDevice: return USBD_STATUS_DEV_NOT_RESPONDING;
    case usb::UsbStatus::Cancelled: return USBD_STATUS_CANCELED;
    case usb::UsbStatus::Timeout: return USBD_STATUS_TIMEOUT;
    case usb::UsbStatus::Overflow: return USBD_STATUS_BUFFER_OVERRUN;
    case usb::UsbStatus::InvalidParam: return USBD_STATUS_INVALID_PARAMETER;
    case usb::UsbStatus::NotSupported: return USBD_STATUS_NOT_SUPPORTED;
    case usb::UsbStatus::Io: return USBD_STATUS_XACT_ERROR;
  }
  return USBD_STATUS_XACT_ERROR;
}

// One piece of control work; `done` keeps a cancel and the worker from both finishing it.
struct UsbBusDriver::ControlJob {
  std::shared_ptr<Irp> irp;
  std::mutex m;
  bool done = false;
  bool running = false;  // its transfer is with the backend
};

UsbBusDriver::UsbBusDriver(std::unique_ptr<usb::UsbDevice> device) : device_(std::move(device)) {
  worker_ = std::thread([this] { Worker(); });
}

UsbBusDriver::~UsbBusDriver() {
  {
    std::lock_guard lock(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  worker_.join();
  std::shared_ptr<Irp> wake;
  {
    std::lock_guard lock(m_);
    wake = std::move(wait_wake_);
  }
  if (wake) wake->Complete(STATUS_CANCELLED);
  // Transfers still submitted complete as cancelled while the backend goes.
  device_.reset();
}

NTSTATUS UsbBusDriver::CallDriver(const std::shared_ptr<Irp>& irp) {
  switch (irp->major) {
    case IrpMajor::InternalDeviceControl: {
      if (irp->code != IOCTL_INTERNAL_USB_SUBMIT_URB || irp->urb == nullptr) {
        irp->Complete(STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
      }
      Urb& urb = *irp->urb;
      if (urb.function == UrbFunction::BulkOrInterruptTransfer) return SubmitTransfer(irp);
      if (urb.function == UrbFunction::AbortPipe) {
        // At once, so that it reaches what the control thread may be waiting for.
        urb.status = UsbdStatusOf(device_->AbortPipe(urb.pipe.endpoint));
        const NTSTATUS status = StatusOfUsbd(urb.status);
        irp->Complete(status);
        return status;
      }
      return QueueControl(irp);
    }
    case IrpMajor::Power:
      if (irp->power_minor == PowerMinor::WaitWake) {
        {
          std::lock_guard lock(m_);
          if (wait_wake_) {
            irp->Complete(STATUS_DEVICE_BUSY);
            return STATUS_DEVICE_BUSY;
          }
          wait_wake_ = irp;
        }
        std::weak_ptr<Irp> weak = irp;
        if (!irp->SetCancelRoutine([this, weak] {
              std::shared_ptr<Irp> mine;
              {
                std::lock_guard lock(m_);
                if (wait_wake_ == weak.lock()) mine = std::move(wait_wake_);
              }
              if (mine) mine->Complete(STATUS_CANCELLED);
            })) {
          std::lock_guard lock(m_);
          wait_wake_.reset();
          irp->Complete(STATUS_CANCELLED);
          return STATUS_CANCELLED;
        }
        return STATUS_PENDING;
      }
      irp->Complete(STATUS_SUCCESS);
      return STATUS_SUCCESS;
    default:
      irp->Complete(STATUS_SUCCESS);
      return STATUS_SUCCESS;
  }
}

void UsbBusDriver::SignalWake() {
  std::shared_ptr<Irp> wake;
  {
    std::lock_guard lock(m_);
    wake = std::move(wait_wake_);
  }
  if (wake) wake->Complete(STATUS_SUCCESS);
}

NTSTATUS UsbBusDriver::SubmitTransfer(const std::shared_ptr<Irp>& irp) {
  Urb& urb = *irp->urb;
  usb::AsyncTransfer transfer;
  transfer.endpoint = urb.pipe.endpoint;
  transfer.type = urb.pipe.type == PipeType::Interrupt ? usb::TransferType::Interrupt : usb::TransferType::Bulk;
  transfer.buffer = urb.buffer;
  transfer.timeout_ms = usb::kNoTimeout;
  transfer.done = [irp](usb::UsbResult result) {
    Urb& u = *irp->urb;
    u.transferred = std::min(result.transferred, u.buffer.size());
    u.status = UsbdStatusOf(result.status);
    irp->Complete(StatusOfUsbd(u.status), u.transferred);
  };
  const auto id = device_->Submit(std::move(transfer));
  if (!id) {
    urb.status = USBD_STATUS_DEV_NOT_RESPONDING;
    irp->Complete(STATUS_DEVICE_NOT_CONNECTED);
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  usb::UsbDevice* device = device_.get();
  const usb::TransferId tid = *id;
  if (!irp->SetCancelRoutine([device, tid] { device->Cancel(tid); })) device->Cancel(tid);
  return STATUS_PENDING;
}

NTSTATUS UsbBusDriver::QueueControl(const std::shared_ptr<Irp>& irp) {
  auto job = std::make_shared<ControlJob>();
  job->irp = irp;
  std::weak_ptr<ControlJob> weak = job;
  usb::UsbDevice* device = device_.get();
  const auto cancel = [weak, device] {
    auto j = weak.lock();
    if (!j) return;
    std::lock_guard lock(j->m);
    if (j->done) return;
    j->done = true;
    // The backend's transfer ends too: the control work queued behind it must not wait for it.
    if (j->running) device->AbortPipe(kControlPipe);
    j->irp->urb->status = USBD_STATUS_CANCELED;
    j->irp->Complete(STATUS_CANCELLED);
  };
  {
    std::lock_guard lock(m_);
    jobs_.push_back(job);
  }
  cv_.notify_all();
  if (!irp->SetCancelRoutine(cancel)) cancel();
  return STATUS_PENDING;
}

void UsbBusDriver::Worker() {
  std::unique_lock lock(m_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    // The work runs on copies, so that a request cancelled meanwhile owes its buffer nothing.
    Urb copy;
    std::vector<uint8_t> data;
    {
      std::lock_guard jl(job->m);
      if (job->done) {
        lock.lock();
        continue;
      }
      copy = *job->irp->urb;
      data.assign(job->irp->urb->buffer.begin(), job->irp->urb->buffer.end());
      job->running = true;
    }
    copy.buffer = data;
    Irp scratch;
    scratch.urb = &copy;
    RunControl(scratch);
    {
      std::lock_guard jl(job->m);
      job->running = false;
      if (!job->done) {
        job->done = true;
        Urb& urb = *job->irp->urb;
        std::copy_n(data.begin(), std::min(copy.transferred, urb.buffer.size()), urb.buffer.begin());
        urb.transferred = copy.transferred;
        urb.status = copy.status;
        urb.interfaces = std::move(copy.interfaces);
        urb.configuration_handle = copy.configuration_handle;
        job->irp->Complete(StatusOfUsbd(urb.status), urb.transferred);
      }
    }
    lock.lock();
  }
}

void UsbBusDriver::RunControl(Irp& irp) {
  Urb& urb = *irp.urb;
  urb.transferred = 0;
  switch (urb.function) {
    case UrbFunction::GetDescriptorFromDevice: {
      std::optional<std::vector<uint8_t>> raw;
      if (urb.descriptor_type == USB_DT_DEVICE) {
        raw = device_->DeviceDescriptor();
      } else if (urb.descriptor_type == USB_DT_CONFIG) {
        raw = device_->ConfigDescriptor(urb.descriptor_index);
      } else if (urb.descriptor_type == USB_DT_STRING) {
        const auto r = device_->StringDescriptor(urb.descriptor_index, urb.language, urb.buffer);
        urb.status = UsbdStatusOf(r.status);
        urb.transferred = r.transferred;
        return;
      }
      if (!raw) {
        urb.status = USBD_STATUS_STALL_PID;
        return;
      }
      urb.transferred = std::min(raw->size(), urb.buffer.size());
      std::copy_n(raw->begin(), urb.transferred, urb.buffer.begin());
      urb.status = USBD_STATUS_SUCCESS;
      return;
    }
    case UrbFunction::SelectConfiguration: {
      // The system's USB layer configured the device when it was opened; selecting it here
      // hands out its interfaces with their pipes.
      configuration_.assign(urb.configuration.begin(), urb.configuration.end());
      urb.interfaces.clear();
      for (const auto& info : ParseConfigurationDescriptor(configuration_))
        if (info.alternate == 0) urb.interfaces.push_back(info);
      urb.configuration_handle = configuration_.empty() ? 0 : 1;
      urb.status = USBD_STATUS_SUCCESS;
      return;
    }
    case UrbFunction::SelectInterface: {
      const SetupPacket set{USB_RECIP_INTERFACE, USB_REQ_SET_INTERFACE, urb.alternate_setting, urb.interface_number, 0};
      const auto r = device_->Control(set, {}, kBackendControlTimeoutMs);
      urb.status = UsbdStatusOf(r.status);
      urb.interfaces.clear();
      for (const auto& info : ParseConfigurationDescriptor(configuration_))
        if (info.number == urb.interface_number && info.alternate == urb.alternate_setting) urb.interfaces.push_back(info);
      if (r.ok() && urb.interfaces.empty()) urb.status = USBD_STATUS_INVALID_PARAMETER;
      return;
    }
    case UrbFunction::ControlTransfer: {
      std::span<uint8_t> data = urb.buffer.first(std::min<size_t>(urb.setup.length, urb.buffer.size()));
      if (data.size() != urb.setup.length) {
        urb.status = USBD_STATUS_INVALID_PARAMETER;
        return;
      }
      const auto r = device_->Control(urb.setup, data, urb.timeout_ms != 0 ? urb.timeout_ms : kBackendControlTimeoutMs);
      urb.status = UsbdStatusOf(r.status);
      urb.transferred = r.transferred;
      return;
    }
    case UrbFunction::ResetPipe:
      urb.status = UsbdStatusOf(device_->ResetPipe(urb.pipe.endpoint));
      return;
    default:
      urb.status = USBD_STATUS_INVALID_PARAMETER;
      return;
  }
}

}  // namespace dock::driver::kernel
