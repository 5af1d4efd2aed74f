/*
 * Attaches a DockModel in process behind the UsbDevice and UsbBus interfaces. Synchronous calls go
 * straight to the model on the caller's thread, while submitted transfers wait in a queue per
 * endpoint, which a worker thread started by the first submission empties in order. Transfers
 * cancelled while queued move to a second queue with its own thread. One mutex per handle guards
 * the queues and running ids, and it is released around blocking transfers and `done` callbacks.
 * The bus half turns the model's plug notices into hotplug events.
 */
#include "dock/emulator/emulated_usb.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "dock/interface/dock_protocol.hpp"

namespace dock::emulator {

using usb::UsbResult;
using usb::UsbStatus;

struct EmulatedUsbDevice::Impl {
  struct Pending {
    usb::TransferId id;
    usb::AsyncTransfer transfer;
    std::chrono::steady_clock::time_point submitted;  // a queued transfer follows the one ahead on the bus
  };
  // `running` is set only while the worker runs a transfer in the model and is empty again before
  // `done` runs, so a finished transfer can no longer be cancelled.
  struct Pipe {
    std::deque<Pending> queue;
    std::optional<usb::TransferId> running;
    std::thread worker;
  };

  std::shared_ptr<DockModel> model;
  uint64_t generation;

  std::mutex m;
  std::condition_variable cv;
  bool stopping = false;
  std::map<uint8_t, uint32_t> timeouts;
  std::map<uint8_t, Pipe> pipes;  // by endpoint; nodes stay put
  usb::TransferId next_id = 1;
  // Transfers cancelled before they ran complete here, without waiting for the one running.
  std::deque<Pending> cancelled;
  std::thread completer;

  explicit Impl(std::shared_ptr<DockModel> dock) : model(std::move(dock)), generation(model->plug_generation()) {}

  CallGuard Guard() const { return {std::nullopt, generation}; }
  // The generation alone is not enough: a handle made while the dock is unplugged holds the
  // current number and must still count as dead.
  bool alive() const { return model->plugged() && model->plug_generation() == generation; }

  uint32_t TimeoutOf(uint8_t endpoint) {
    std::lock_guard lock(m);
    auto it = timeouts.find(endpoint);
    return it == timeouts.end() ? usb::kNoTimeout : it->second;
  }

  UsbResult Run(const usb::AsyncTransfer& t, CallGuard guard) {
    if (t.type == usb::TransferType::Interrupt) return model->InterruptIn(t.endpoint, t.buffer, t.timeout_ms, guard);
    if (t.endpoint & USB_DIR_IN) return model->BulkIn(t.endpoint, t.buffer, t.timeout_ms, guard);
    return model->BulkOut(t.endpoint, t.buffer, t.timeout_ms, guard);
  }

  void Work(uint8_t endpoint) {
    std::unique_lock lock(m);
    // This reference is used again after each unlock; std::map keeps its nodes in place and no
    // pipe is erased while the handle lives.
    Pipe& pipe = pipes[endpoint];
    for (;;) {
      cv.wait(lock, [&] { return stopping || !pipe.queue.empty(); });
      if (pipe.queue.empty()) return;  // stopping, and every transfer has been handed on
      Pending item = std::move(pipe.queue.front());
      pipe.queue.pop_front();
      // Taken under our lock: a Cancel from now on reaches the call in the model.
      const CallGuard guard{model->CancelEpoch(endpoint), generation, item.submitted};
      // Set in the same lock hold as the pop, so a Cancel finds the id either in the queue or
      // here, with no gap between.
      pipe.running = item.id;
      lock.unlock();
      const UsbResult result = Run(item.transfer, guard);
      lock.lock();
      pipe.running.reset();
      lock.unlock();
      item.transfer.done(result);
      lock.lock();
    }
  }

  void Complete() {
    std::unique_lock lock(m);
    for (;;) {
      cv.wait(lock, [&] { return stopping || !cancelled.empty(); });
      if (cancelled.empty()) return;
      Pending item = std::move(cancelled.front());
      cancelled.pop_front();
      lock.unlock();
      item.transfer.done({UsbStatus::Cancelled, 0});
      lock.lock();
    }
  }

  // With `m` held: the queued transfers of `pipe` (or only `id`) complete as Cancelled.
  bool CancelQueued(Pipe& pipe, std::optional<usb::TransferId> id = std::nullopt) {
    // With ids 4, 5 and 6 queued and `id` 5, only 5 moves to `cancelled` while 4 and 6 keep their
    // order; without `id` all three move.
    bool found = false;
    for (auto it = pipe.queue.begin(); it != pipe.queue.end();) {
      if (id && it->id != *id) {
        ++it;
        continue;
      }
      cancelled.push_back(std::move(*it));
      it = pipe.queue.erase(it);
      found = true;
    }
    if (found) {
      if (!completer.joinable()) completer = std::thread([this] { Complete(); });
      cv.notify_all();
    }
    return found;
  }
};

EmulatedUsbDevice::EmulatedUsbDevice(std::shared_ptr<DockModel> model)
    : impl_(std::make_unique<Impl>(std::move(model))) {}

// The threads are moved out and joined after the lock is released, since they need `m` to finish.
// The handle must not be destroyed from a `done` callback, because a thread cannot join itself.
EmulatedUsbDevice::~EmulatedUsbDevice() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->m);
    for (auto& [endpoint, pipe] : impl_->pipes) {
      impl_->CancelQueued(pipe);
      if (pipe.running) impl_->model->Cancel(endpoint);
      if (pipe.worker.joinable()) threads.push_back(std::move(pipe.worker));
    }
    // Set in the same lock hold as the cancels, so no Submit can queue a transfer between them and
    // the stop.
    impl_->stopping = true;
    if (impl_->completer.joinable()) threads.push_back(std::move(impl_->completer));
  }
  impl_->cv.notify_all();
  for (auto& thread : threads) thread.join();
}

UsbResult EmulatedUsbDevice::Control(const SetupPacket& setup, std::span<uint8_t> data, uint32_t) {
  // Control requests take no modelled time, so no time-out can strike.
  return impl_->model->Control(setup, data, impl_->Guard());
}

// Applies to the synchronous calls only; a submitted transfer carries its own time-out.
void EmulatedUsbDevice::SetPipeTimeout(uint8_t endpoint, uint32_t timeout_ms) {
  std::lock_guard lock(impl_->m);
  impl_->timeouts[endpoint] = timeout_ms;
}

UsbResult EmulatedUsbDevice::BulkWrite(uint8_t endpoint, std::span<const uint8_t> data) {
  return impl_->model->BulkOut(endpoint, data, impl_->TimeoutOf(endpoint), impl_->Guard());
}

UsbResult EmulatedUsbDevice::BulkRead(uint8_t endpoint, std::span<uint8_t> data) {
  return impl_->model->BulkIn(endpoint, data, impl_->TimeoutOf(endpoint), impl_->Guard());
}

UsbResult EmulatedUsbDevice::InterruptRead(uint8_t endpoint, std::span<uint8_t> data) {
  return impl_->model->InterruptIn(endpoint, data, impl_->TimeoutOf(endpoint), impl_->Guard());
}

// Holding `m` over both cancels keeps the worker from starting a queued transfer between them.
// Queued transfers are only handed to the completer here, so their `done` may still run after this
// returns.
UsbStatus EmulatedUsbDevice::AbortPipe(uint8_t endpoint) {
  {
    std::lock_guard lock(impl_->m);
    if (auto it = impl_->pipes.find(endpoint); it != impl_->pipes.end()) impl_->CancelQueued(it->second);
    // The model ends the running transfer and any synchronous call on the pipe.
    impl_->model->Cancel(endpoint);
  }
  return impl_->alive() ? UsbStatus::Ok : UsbStatus::NoDevice;
}

UsbStatus EmulatedUsbDevice::ResetPipe(uint8_t endpoint) {
  // Sent as a control request because ClearHalt takes no guard; this way a handle from before an
  // unplug gets NoDevice.
  const SetupPacket clear{USB_RECIP_ENDPOINT, USB_REQ_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_HALT, endpoint, 0};
  return impl_->model->Control(clear, {}, impl_->Guard()).status;
}

std::optional<std::vector<uint8_t>> EmulatedUsbDevice::DeviceDescriptor() {
  if (!impl_->alive()) return std::nullopt;
  return impl_->model->DeviceDescriptor();
}

std::optional<std::vector<uint8_t>> EmulatedUsbDevice::ConfigDescriptor(uint8_t index) {
  if (index != 0 || !impl_->alive()) return std::nullopt;
  return impl_->model->ConfigDescriptor();
}

UsbResult EmulatedUsbDevice::StringDescriptor(uint8_t index, uint16_t language, std::span<uint8_t> out) {
  // The length field has 16 bits: 65536 would wrap to 0 in the cast below and no longer match the
  // size of `out`, as Control demands.
  if (out.size() > 0xFFFF) out = out.first(0xFFFF);
  const SetupPacket get{USB_DIR_IN | USB_RECIP_DEVICE, USB_REQ_GET_DESCRIPTOR,
                        static_cast<uint16_t>((USB_DT_STRING << 8) | index), language,
                        static_cast<uint16_t>(out.size())};
  return impl_->model->Control(get, out, impl_->Guard());
}

std::optional<usb::TransferId> EmulatedUsbDevice::Submit(usb::AsyncTransfer transfer) {
  const bool bulk_pipe = transfer.type == usb::TransferType::Bulk &&
                         (transfer.endpoint == EP_BULK_OUT || transfer.endpoint == EP_BULK_IN);
  const bool interrupt_pipe = transfer.type == usb::TransferType::Interrupt && transfer.endpoint == EP_INTERRUPT;
  if ((!bulk_pipe && !interrupt_pipe) || !transfer.done || !impl_->alive()) return std::nullopt;
  std::lock_guard lock(impl_->m);
  if (impl_->stopping) return std::nullopt;
  const usb::TransferId id = impl_->next_id++;
  // Copied first, because `transfer` is moved into the queue before the worker's lambda needs the
  // endpoint.
  const uint8_t endpoint = transfer.endpoint;
  auto& pipe = impl_->pipes[endpoint];
  pipe.queue.push_back({id, std::move(transfer), std::chrono::steady_clock::now()});
  if (!pipe.worker.joinable()) pipe.worker = std::thread([this, endpoint] { impl_->Work(endpoint); });
  impl_->cv.notify_all();
  return id;
}

// A running transfer is ended through the model and completes on its worker; a queued one
// completes on the completer thread. An id that is unknown or already finished matches nothing and
// is ignored.
void EmulatedUsbDevice::Cancel(usb::TransferId id) {
  std::lock_guard lock(impl_->m);
  for (auto& [endpoint, pipe] : impl_->pipes) {
    if (pipe.running == id) {
      impl_->model->Cancel(endpoint);
      return;
    }
    if (impl_->CancelQueued(pipe, id)) return;
  }
}

DockModel& EmulatedUsbDevice::model() { return *impl_->model; }

EmulatedUsbBus::EmulatedUsbBus(std::shared_ptr<DockModel> model) : model_(std::move(model)) {
  listener_ = model_->AddPlugListener([this](bool plugged) {
    const auto info = Info();
    std::lock_guard lock(m_);
    for (const auto& watcher : watchers_) watcher(plugged ? usb::HotplugEvent::Arrived : usb::HotplugEvent::Left, info);
  });
}

EmulatedUsbBus::~EmulatedUsbBus() {
  // The listener captures `this`, so it has to be gone before the members it uses are destroyed.
  if (listener_) model_->RemovePlugListener(*listener_);
}

usb::UsbDeviceInfo EmulatedUsbBus::Info() const {
  const auto id = model_->settings().identity;
  return {id.vendor, id.product, 1, "1-1", "emulator:" + model_->card().path()};
}

std::vector<usb::UsbDeviceInfo> EmulatedUsbBus::List() {
  if (!model_->plugged()) return {};
  return {Info()};
}

std::unique_ptr<usb::UsbDevice> EmulatedUsbBus::Open(const usb::UsbDeviceInfo& info) {
  // Only the path is compared, so it alone identifies the dock. Each handle records the plug
  // generation at this moment, which is why a dock that was replugged has to be opened again.
  if (info.path != Info().path || !model_->plugged()) return nullptr;
  return std::make_unique<EmulatedUsbDevice>(model_);
}

bool EmulatedUsbBus::WatchHotplug(std::function<void(usb::HotplugEvent, const usb::UsbDeviceInfo&)> notify) {
  std::lock_guard lock(m_);
  watchers_.push_back(std::move(notify));
  return true;
}

}  // namespace dock::emulator
