/*
 * Runs USB transfers over libusb and turns its results into the bus and device interfaces used
 * elsewhere. A bus starts one shared context on first use, and that context's thread handles the
 * libusb events, so completions and hotplug notices arrive there. Opening a device claims
 * interface 0 and gives an object that holds the context, which lets a device outlive its bus.
 * Blocking calls submit a transfer and sleep until the event thread marks it done, while
 * asynchronous ones hand the result to a callback on that thread. Both kinds sit in one table per
 * device under one mutex, and the device's destructor waits for that table to drain.
 */
#include "dock/usb/libusb_bus.hpp"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/byte_order.hpp"
#include "platform/last_error.hpp"

namespace dock::usb {
namespace {

// LIBUSB_TRANSFER_ERROR leaves the switch and shares the Io result below it with any value the
// switch does not list.
UsbStatus FromTransferStatus(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return UsbStatus::Ok;
    case LIBUSB_TRANSFER_TIMED_OUT: return UsbStatus::Timeout;
    case LIBUSB_TRANSFER_CANCELLED: return UsbStatus::Cancelled;
    case LIBUSB_TRANSFER_STALL: return UsbStatus::Stall;
    case LIBUSB_TRANSFER_NO_DEVICE: return UsbStatus::NoDevice;
    case LIBUSB_TRANSFER_OVERFLOW: return UsbStatus::Overflow;
    case LIBUSB_TRANSFER_ERROR: break;
  }
  return UsbStatus::Io;
}

// For calls that fail at once, as opposed to transfers that end badly. Codes without a case of
// their own, such as access or busy errors, become Io, so a caller cannot tell them apart here;
// opening a device uses OpenErrorCode to keep that distinction.
UsbStatus FromError(int error) {
  switch (error) {
    case LIBUSB_SUCCESS: return UsbStatus::Ok;
    case LIBUSB_ERROR_TIMEOUT: return UsbStatus::Timeout;
    case LIBUSB_ERROR_PIPE: return UsbStatus::Stall;
    case LIBUSB_ERROR_NO_DEVICE: return UsbStatus::NoDevice;
    case LIBUSB_ERROR_OVERFLOW: return UsbStatus::Overflow;
    case LIBUSB_ERROR_INVALID_PARAM: return UsbStatus::InvalidParam;
    case LIBUSB_ERROR_NOT_SUPPORTED: return UsbStatus::NotSupported;
    case LIBUSB_ERROR_INTERRUPTED: return UsbStatus::Cancelled;
    default: return UsbStatus::Io;
  }
}

// A device that vanished between listing and opening reads the same as one that was never found.
uint32_t OpenErrorCode(int error) {
  switch (error) {
    case LIBUSB_ERROR_ACCESS: return platform::ERROR_ACCESS_DENIED;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND: return platform::ERROR_FILE_NOT_FOUND;
    case LIBUSB_ERROR_BUSY: return platform::ERROR_SHARING_VIOLATION;
    default: return platform::ERROR_GEN_FAILURE;
  }
}

// The libusb context and the one thread that handles its events; devices keep it alive.
class Context {
 public:
  // Writes to error only when the start fails and error is not null; after a success the string
  // keeps whatever it held.
  static std::shared_ptr<Context> Start(LibusbInit init, std::string* error) {
    libusb_context* ctx = nullptr;
    const int rc = init(&ctx);
    if (rc != LIBUSB_SUCCESS) {
      if (error != nullptr) *error = std::string("libusb cannot start: ") + libusb_strerror(rc);
      return nullptr;
    }
    return std::shared_ptr<Context>(new Context(ctx));
  }
  // The order matters: the flag is set before the wake-up, so the loop sees it when the handler
  // returns, and the thread is joined before libusb_exit frees the context it uses. The last
  // reference must not be dropped on the event thread, which cannot join itself.
  ~Context() {
    stop_ = true;
    libusb_interrupt_event_handler(ctx_);
    events_.join();
    libusb_exit(ctx_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  libusb_context* get() const { return ctx_; }

 private:
  explicit Context(libusb_context* ctx) : ctx_(ctx) {
    events_ = std::thread([this] {
      while (!stop_) {
        // The wait is capped at 200 ms, so the loop looks at stop_ again even when no event
        // arrives.
        timeval tv{0, 200000};
        libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
      }
    });
  }
  libusb_context* ctx_;
  std::atomic<bool> stop_{false};
  std::thread events_;
};

// Builds both names of a device. Bus 1 with ports 3 and 2 gives port_path "1-3.2", and address 7
// gives path "/dev/bus/usb/001/007". If the descriptor cannot be read, vendor and product keep
// their defaults.
UsbDeviceInfo DescribeDevice(libusb_device* dev) {
  UsbDeviceInfo info;
  libusb_device_descriptor d{};
  if (libusb_get_device_descriptor(dev, &d) == LIBUSB_SUCCESS) {
    info.vendor = d.idVendor;
    info.product = d.idProduct;
  }
  info.bus = libusb_get_bus_number(dev);
  uint8_t ports[8];
  const int count = libusb_get_port_numbers(dev, ports, sizeof ports);
  info.port_path = std::to_string(info.bus) + "-";
  // A root hub has no ports above it, and a failed query gives a negative count; both end in "0",
  // as in "1-0".
  if (count <= 0) info.port_path += "0";
  for (int i = 0; i < count; ++i) {
    if (i > 0) info.port_path += ".";
    info.port_path += std::to_string(ports[i]);
  }
  char node[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/%03u/%03u", static_cast<unsigned>(info.bus),
                static_cast<unsigned>(libusb_get_device_address(dev)));
  info.path = node;
  return info;
}

class LibusbDevice;

// One transfer in flight; owned by the device's table until it has completed.
struct Pending {
  // The transfer's user_data points at this record, and the static completion function finds its
  // device through this field.
  LibusbDevice* owner = nullptr;
  TransferId id = 0;
  uint8_t endpoint = 0;
  libusb_transfer* transfer = nullptr;
  // Guarded by the device's mutex. Once it is set, AbortPipe and Cancel leave the transfer alone.
  bool done = false;
  UsbResult result;
  std::function<void(UsbResult)> async_done;  // set for Submit
};

class LibusbDevice final : public UsbDevice {
 public:
  LibusbDevice(std::shared_ptr<Context> ctx, libusb_device_handle* handle) : ctx_(std::move(ctx)), handle_(handle) {}

  // Cancelling only asks; each transfer still completes on the event thread, so the handle can be
  // closed only after the table is empty and no callback runs. Destroying the device from inside
  // its own `done` would wait for that same callback forever. The context member is released after
  // this body, so libusb_exit cannot come before libusb_close.
  ~LibusbDevice() override {
    std::unique_lock lock(m_);
    for (auto& [id, p] : pending_) libusb_cancel_transfer(p->transfer);
    settled_.wait(lock, [this] { return pending_.empty() && callbacks_running_ == 0; });
    lock.unlock();
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
  }

  UsbResult Control(const SetupPacket& setup, std::span<uint8_t> data, uint32_t timeout_ms) override {
    // The data stage length is stated twice, in the setup packet and by the span; unequal values
    // are refused before anything is sent.
    if (data.size() != setup.length) return {UsbStatus::InvalidParam, 0};
    // Setup packet and data stage in one buffer, as libusb sends them; it outlives the transfer.
    std::vector<uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + data.size());
    libusb_fill_control_setup(buffer.data(), setup.request_type, setup.request, setup.value, setup.index,
                              setup.length);
    if (!setup.device_to_host()) std::copy(data.begin(), data.end(), buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE);
    auto p = std::make_unique<Pending>();
    libusb_transfer* t = libusb_alloc_transfer(0);
    libusb_fill_control_transfer(t, handle_, buffer.data(), &LibusbDevice::Completed, p.get(), timeout_ms);
    // Control transfers are filed under endpoint 0, so AbortPipe(0) cancels them.
    UsbResult result = RunSync(std::move(p), t, 0);
    if (setup.device_to_host()) {
      // Only the bytes received are copied back, even after a failure. If 18 bytes arrive for a
      // 64-byte span, the last 46 bytes of data stay as they were.
      const size_t n = std::min(result.transferred, data.size());
      std::copy_n(buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE, n, data.begin());
    }
    return result;
  }

  // Applies to blocking bulk and interrupt transfers started afterwards; one already running keeps
  // its time-out, and Submit and Control take theirs from the caller.
  void SetPipeTimeout(uint8_t endpoint, uint32_t timeout_ms) override {
    std::lock_guard lock(m_);
    timeouts_[endpoint] = timeout_ms;
  }

  UsbResult BulkWrite(uint8_t endpoint, std::span<const uint8_t> data) override {
    // The top bit of an endpoint address is the direction: 0x02 passes here, while 0x82 is an IN
    // endpoint and is refused.
    if ((endpoint & LIBUSB_ENDPOINT_IN) != 0) return {UsbStatus::InvalidParam, 0};
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    return Transfer(endpoint, LIBUSB_TRANSFER_TYPE_BULK, const_cast<uint8_t*>(data.data()), data.size());
  }
  UsbResult BulkRead(uint8_t endpoint, std::span<uint8_t> data) override {
    if ((endpoint & LIBUSB_ENDPOINT_IN) == 0) return {UsbStatus::InvalidParam, 0};
    return Transfer(endpoint, LIBUSB_TRANSFER_TYPE_BULK, data.data(), data.size());
  }
  UsbResult InterruptRead(uint8_t endpoint, std::span<uint8_t> data) override {
    if ((endpoint & LIBUSB_ENDPOINT_IN) == 0) return {UsbStatus::InvalidParam, 0};
    return Transfer(endpoint, LIBUSB_TRANSFER_TYPE_INTERRUPT, data.data(), data.size());
  }

  // Returns without waiting for the transfers to end. Blocked callers wake, and `done` callbacks
  // run, once the event thread has processed the cancellation.
  UsbStatus AbortPipe(uint8_t endpoint) override {
    std::lock_guard lock(m_);
    for (auto& [id, p] : pending_) {
      if (p->endpoint == endpoint && !p->done) libusb_cancel_transfer(p->transfer);
    }
    return UsbStatus::Ok;
  }

  UsbStatus ResetPipe(uint8_t endpoint) override { return FromError(libusb_clear_halt(handle_, endpoint)); }

  // Rebuilds the 18 raw bytes from libusb's parsed copy without a request to the device. That copy
  // holds 16-bit fields in host order, so they are stored low byte first: a vendor of 0x1234
  // becomes 34 12 at offsets 8 and 9.
  std::optional<std::vector<uint8_t>> DeviceDescriptor() override {
    libusb_device_descriptor d{};
    if (libusb_get_device_descriptor(libusb_get_device(handle_), &d) != LIBUSB_SUCCESS) return std::nullopt;
    std::vector<uint8_t> raw(LIBUSB_DT_DEVICE_SIZE);
    raw[0] = d.bLength;
    raw[1] = d.bDescriptorType;
    zolaria::StoreLe16(raw, 2, d.bcdUSB);
    raw[4] = d.bDeviceClass;
    raw[5] = d.bDeviceSubClass;
    raw[6] = d.bDeviceProtocol;
    raw[7] = d.bMaxPacketSize0;
    zolaria::StoreLe16(raw, 8, d.idVendor);
    zolaria::StoreLe16(raw, 10, d.idProduct);
    zolaria::StoreLe16(raw, 12, d.bcdDevice);
    raw[14] = d.iManufacturer;
    raw[15] = d.iProduct;
    raw[16] = d.iSerialNumber;
    raw[17] = d.bNumConfigurations;
    return raw;
  }

  // Reads twice, because the full length is known only from the header. For index 0 the request
  // value is 0x0200; if header bytes 2 and 3 are 20 00, the second request asks for 32 bytes.
  std::optional<std::vector<uint8_t>> ConfigDescriptor(uint8_t index) override {
    std::vector<uint8_t> head(LIBUSB_DT_CONFIG_SIZE);
    const auto value = static_cast<uint16_t>((LIBUSB_DT_CONFIG << 8) | index);
    SetupPacket setup{LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR, value, 0, static_cast<uint16_t>(head.size())};
    UsbResult r = Control(setup, head, kDescriptorTimeoutMs);
    // The total length occupies bytes 2 and 3, so a reply shorter than 4 bytes cannot supply it.
    if (!r.ok() || r.transferred < 4) return std::nullopt;
    const uint16_t total = zolaria::LoadLe16(head, 2);
    std::vector<uint8_t> whole(total);
    setup.length = total;
    r = Control(setup, whole, kDescriptorTimeoutMs);
    if (!r.ok()) return std::nullopt;
    // The device may send less than it announced; the result holds only what arrived.
    whole.resize(r.transferred);
    return whole;
  }

  UsbResult StringDescriptor(uint8_t index, uint16_t language, std::span<uint8_t> out) override {
    // The setup packet's length field has 16 bits. Clipping the span first keeps it equal to that
    // field, as Control requires.
    if (out.size() > 0xFFFF) out = out.first(0xFFFF);
    const auto value = static_cast<uint16_t>((LIBUSB_DT_STRING << 8) | index);
    const SetupPacket setup{LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR, value, language,
                            static_cast<uint16_t>(out.size())};
    return Control(setup, out, kDescriptorTimeoutMs);
  }

  // Returns as soon as libusb accepts the transfer. The memory behind transfer.buffer is used
  // directly and must stay valid until `done` has been called. An empty result means `done` will
  // not be called.
  std::optional<TransferId> Submit(AsyncTransfer transfer) override {
    if (!transfer.done) return std::nullopt;
    auto p = std::make_unique<Pending>();
    p->owner = this;
    p->endpoint = transfer.endpoint;
    p->async_done = std::move(transfer.done);
    libusb_transfer* t = libusb_alloc_transfer(0);
    const auto length = static_cast<int>(transfer.buffer.size());
    if (transfer.type == TransferType::Bulk)
      libusb_fill_bulk_transfer(t, handle_, transfer.endpoint, transfer.buffer.data(), length, &LibusbDevice::Completed,
                                p.get(), transfer.timeout_ms);
    else
      libusb_fill_interrupt_transfer(t, handle_, transfer.endpoint, transfer.buffer.data(), length,
                                     &LibusbDevice::Completed, p.get(), transfer.timeout_ms);
    p->transfer = t;
    // Held across submission and insertion: a fast completion blocks on this mutex until the
    // record is in the table. Otherwise it could look up the id, find nothing and drop the
    // callback.
    std::lock_guard lock(m_);
    const TransferId id = ++next_id_;
    p->id = id;
    const int rc = libusb_submit_transfer(t);
    if (rc != LIBUSB_SUCCESS) {
      libusb_free_transfer(t);
      return std::nullopt;
    }
    pending_[id] = std::move(p);
    return id;
  }

  // An unknown or finished id is ignored, so a cancel that loses the race with completion does no
  // harm. A cancelled transfer still reports through `done`.
  void Cancel(TransferId id) override {
    std::lock_guard lock(m_);
    auto it = pending_.find(id);
    if (it != pending_.end() && !it->second->done) libusb_cancel_transfer(it->second->transfer);
  }

 private:
  uint32_t PipeTimeout(uint8_t endpoint) {
    std::lock_guard lock(m_);
    auto it = timeouts_.find(endpoint);
    return it == timeouts_.end() ? kNoTimeout : it->second;
  }

  UsbResult Transfer(uint8_t endpoint, uint8_t type, uint8_t* data, size_t length) {
    // libusb counts lengths in int, so anything larger would not survive the casts below.
    if (length > static_cast<size_t>(INT32_MAX)) return {UsbStatus::InvalidParam, 0};
    auto p = std::make_unique<Pending>();
    libusb_transfer* t = libusb_alloc_transfer(0);
    const uint32_t timeout = PipeTimeout(endpoint);
    if (type == LIBUSB_TRANSFER_TYPE_BULK)
      libusb_fill_bulk_transfer(t, handle_, endpoint, data, static_cast<int>(length), &LibusbDevice::Completed, p.get(),
                                timeout);
    else
      libusb_fill_interrupt_transfer(t, handle_, endpoint, data, static_cast<int>(length), &LibusbDevice::Completed,
                                     p.get(), timeout);
    return RunSync(std::move(p), t, endpoint);
  }

  // Submits, waits for completion on the event thread, and frees the transfer.
  UsbResult RunSync(std::unique_ptr<Pending> p, libusb_transfer* t, uint8_t endpoint) {
    p->owner = this;
    p->endpoint = endpoint;
    p->transfer = t;
    Pending* raw = p.get();
    std::unique_lock lock(m_);
    const TransferId id = ++next_id_;
    raw->id = id;
    const int rc = libusb_submit_transfer(t);
    if (rc != LIBUSB_SUCCESS) {
      lock.unlock();
      libusb_free_transfer(t);
      return {FromError(rc), 0};
    }
    pending_[id] = std::move(p);
    // Waiting releases the mutex that was held since before submission, which is what lets the
    // completion in. The condition is checked per record because other transfers signal the same
    // variable.
    settled_.wait(lock, [raw] { return raw->done; });
    UsbResult result = raw->result;
    // The extracted node keeps the record alive until return, while the emptied table lets a
    // waiting destructor go on.
    auto node = pending_.extract(id);
    settled_.notify_all();
    lock.unlock();
    libusb_free_transfer(t);
    return result;
  }

  // Runs on the event thread. A blocking transfer is only marked here, and its waiter frees it; an
  // asynchronous one is removed, reported and freed here.
  static void LIBUSB_CALL Completed(libusb_transfer* t) {
    auto* p = static_cast<Pending*>(t->user_data);
    LibusbDevice* self = p->owner;
    // The byte count is kept whatever the status, so a read that timed out after 64 bytes reports
    // Timeout with 64.
    const UsbResult result{FromTransferStatus(t->status), static_cast<size_t>(std::max(t->actual_length, 0))};
    if (p->async_done) {
      std::unique_ptr<Pending> mine;
      {
        std::lock_guard lock(self->m_);
        p->done = true;
        auto node = self->pending_.extract(p->id);
        if (!node.empty()) mine = std::move(node.mapped());
        // Counted under the same lock that removes the record, so the destructor never sees an
        // empty table while a callback is still to run.
        ++self->callbacks_running_;
      }
      // Called without the mutex, so `done` may call Submit or Cancel on this device without
      // deadlock.
      if (mine) mine->async_done(result);
      libusb_free_transfer(t);
      std::lock_guard lock(self->m_);
      --self->callbacks_running_;
      self->settled_.notify_all();
      return;
    }
    std::lock_guard lock(self->m_);
    p->result = result;
    p->done = true;
    self->settled_.notify_all();
  }

  std::shared_ptr<Context> ctx_;
  libusb_device_handle* handle_;
  std::mutex m_;
  // Shared by blocking callers and the destructor, hence notify_all: waking just one could pick a
  // waiter whose condition is still false.
  std::condition_variable settled_;
  std::map<TransferId, std::unique_ptr<Pending>> pending_;
  std::map<uint8_t, uint32_t> timeouts_;
  // Incremented before use, so the first id is 1.
  TransferId next_id_ = 0;
  int callbacks_running_ = 0;  // async completions still running their `done`
};

// libusb is started at the bus's first use and, after a start that failed, again at the next
// one, so a process that could not start it once (no USB stack yet) is not without it for good.
class LibusbBus final : public UsbBus {
 public:
  explicit LibusbBus(LibusbInit init) : init_(init != nullptr ? init : &StartLibusb) {}
  // An open device can keep the context and its thread running after the bus is gone.
  // Deregistering stops later notices from reaching the watchers freed here. A callback is
  // registered only after a successful start, so ctx_ is set whenever the loop has work.
  ~LibusbBus() override {
    for (auto handle : callbacks_) libusb_hotplug_deregister_callback(ctx_->get(), handle);
  }

  bool Available(std::string* error) override { return Started(error) != nullptr; }

  std::vector<UsbDeviceInfo> List() override {
    std::vector<UsbDeviceInfo> found;
    const auto ctx = Started();
    if (!ctx) return found;
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx->get(), &list);
    for (ssize_t i = 0; i < count; ++i) found.push_back(DescribeDevice(list[i]));
    if (list != nullptr) libusb_free_device_list(list, 1);
    return found;
  }

  // Lists the devices afresh instead of keeping libusb pointers from List. On failure it returns
  // null and sets the last error.
  std::unique_ptr<UsbDevice> Open(const UsbDeviceInfo& info) override {
    const auto ctx = Started();
    if (!ctx) {
      platform::SetLastError(platform::ERROR_GEN_FAILURE);
      return nullptr;
    }
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(ctx->get(), &list);
    libusb_device_handle* handle = nullptr;
    int rc = LIBUSB_ERROR_NOT_FOUND;
    for (ssize_t i = 0; i < count; ++i) {
      const UsbDeviceInfo candidate = DescribeDevice(list[i]);
      // The port path is preferred because it stays the same when a device is plugged in again at
      // the same port, while the address in path changes. Vendor and product must match too, in
      // case another device now sits there.
      const bool same_place = info.port_path.empty() ? candidate.path == info.path : candidate.port_path == info.port_path;
      if (!same_place || candidate.vendor != info.vendor || candidate.product != info.product) continue;
      rc = libusb_open(list[i], &handle);
      // Only the first match is tried; its error is the one reported.
      break;
    }
    // Drops the list's references; an opened handle holds its own reference to the device.
    if (list != nullptr) libusb_free_device_list(list, 1);
    if (rc != LIBUSB_SUCCESS) {
      platform::SetLastError(OpenErrorCode(rc));
      return nullptr;
    }
    // Must come before the claim, which then detaches a kernel driver bound to the interface;
    // releasing the interface attaches it again.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    rc = libusb_claim_interface(handle, 0);
    if (rc != LIBUSB_SUCCESS) {
      libusb_close(handle);
      platform::SetLastError(OpenErrorCode(rc));
      return nullptr;
    }
    return std::make_unique<LibusbDevice>(ctx, handle);
  }

  bool WatchHotplug(std::function<void(HotplugEvent, const UsbDeviceInfo&)> notify) override {
    return Register(LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, std::move(notify));
  }

  // libusb itself matches the identifiers, so notices of other devices never wake the caller.
  bool WatchHotplugOf(uint16_t vendor, uint16_t product,
                      std::function<void(HotplugEvent, const UsbDeviceInfo&)> notify) override {
    return Register(vendor, product, std::move(notify));
  }

 private:
  // The flags are 0, so devices already plugged in are not announced; List finds those. The notify
  // function runs on the event thread, and transfers do not complete until it returns.
  bool Register(int vendor, int product, std::function<void(HotplugEvent, const UsbDeviceInfo&)> notify) {
    const auto ctx = Started();
    if (!ctx || !notify || libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) == 0) return false;
    auto watcher = std::make_unique<std::function<void(HotplugEvent, const UsbDeviceInfo&)>>(std::move(notify));
    libusb_hotplug_callback_handle handle = 0;
    std::lock_guard lock(m_);
    const int rc = libusb_hotplug_register_callback(
        ctx->get(),
        static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
        static_cast<libusb_hotplug_flag>(0), vendor, product, LIBUSB_HOTPLUG_MATCH_ANY, &LibusbBus::Hotplug,
        watcher.get(), &handle);
    if (rc != LIBUSB_SUCCESS) return false;
    callbacks_.push_back(handle);
    // libusb keeps the raw address of the function object. The unique_ptr keeps that address fixed
    // when the vector grows.
    watchers_.push_back(std::move(watcher));
    return true;
  }

  static int LIBUSB_CALL Hotplug(libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* user) {
    auto* notify = static_cast<std::function<void(HotplugEvent, const UsbDeviceInfo&)>*>(user);
    (*notify)(event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED ? HotplugEvent::Arrived : HotplugEvent::Left,
              DescribeDevice(dev));
    return 0;
  }

  // The mutex makes simultaneous first callers share one context. A failed start leaves ctx_
  // empty, which is what makes the next call try again. The returned copy keeps the context alive
  // after the lock is released.
  std::shared_ptr<Context> Started(std::string* error = nullptr) {
    std::lock_guard lock(m_);
    if (!ctx_) ctx_ = Context::Start(init_, error);
    return ctx_;
  }

  const LibusbInit init_;
  std::mutex m_;
  std::shared_ptr<Context> ctx_;  // empty until libusb has started
  std::vector<libusb_hotplug_callback_handle> callbacks_;
  std::vector<std::unique_ptr<std::function<void(HotplugEvent, const UsbDeviceInfo&)>>> watchers_;
};

}  // namespace

int StartLibusb(libusb_context** ctx) { return libusb_init(ctx); }

// Starts libusb at once, so a failure shows here as null with the reason in error.
std::shared_ptr<UsbBus> OpenLibusbBus(std::string* error) {
  auto bus = std::make_shared<LibusbBus>(nullptr);
  if (!bus->Available(error)) return nullptr;
  return bus;
}

// Never fails for want of libusb: the start waits for the first call that needs it. A null init
// selects StartLibusb.
std::shared_ptr<UsbBus> OpenLibusbBusOnUse(LibusbInit init) { return std::make_shared<LibusbBus>(init); }

}  // namespace dock::usb
