#include "dock/shim/zolpipe.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/byte_order.hpp"
#include "dock/interface/dock_protocol.hpp"
#include "dock/interface/request_codes.hpp"
#include "dock/shim/usb_errors.hpp"
#include "platform/clock.hpp"
#include "platform/event.hpp"
#include "platform/last_error.hpp"

namespace dock::shim {

using platform::SetLastError;
using usb::UsbResult;

// Looks at the first character alone: "1" and "10" block writes, while an unset, empty or " 1"
// value leaves them enabled.
bool ReadOnlyFromEnvironment() {
  const char* value = std::getenv("ZOLPIPE_READONLY");
  return value != nullptr && value[0] == '1';
}

// Gives, for example, /dev/bus/usb/001/002#vid_1209&pid_7a10#1-1. SearchDock looks for the middle
// part, so the format and DockMatchText have to stay in step.
std::string UsbDevicePathText(const usb::UsbDeviceInfo& info) {
  return info.path + "#" + DockMatchText({info.vendor, info.product}) + "#" + info.port_path;
}

namespace {

const char* WritesText(bool enabled) { return enabled ? "ENABLED" : "blocked"; }

// The first (at most 16) bytes as "%02x " each, as the log shows buffers.
std::string BytesText(std::span<const uint8_t> bytes) {
  std::string text;
  const size_t count = std::min<size_t>(bytes.size(), 16);
  for (size_t i = 0; i < count; ++i) {
    // Two digits, a space and the terminator fill the four bytes exactly.
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x ", bytes[i]);
    text += hex;
  }
  return text;
}

// Lets a caller set the error and return false in one statement. Log before calling it, so that
// the error is the last thing set.
bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

}  // namespace

// A prefix match: whatever follows the compared characters is accepted, and shorter names are
// refused. Only the given name is upper-cased, so kZolpipePath itself must be in capitals. The
// cast matters because toupper is undefined for negative char values.
bool IsZolpipePath(const std::string& name) {
  if (name.size() < kZolpipePathCompare) return false;
  for (size_t i = 0; i < kZolpipePathCompare; ++i) {
    if (std::toupper(static_cast<unsigned char>(name[i])) != static_cast<unsigned char>(kZolpipePath[i])) return false;
  }
  return true;
}

namespace {

// Converts ASCII letters only, so the result does not depend on the locale.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

class ZolpipeChannel;

struct Zolpipe::Core {
  Core(std::shared_ptr<usb::UsbBus> b, ZolpipeOptions o)
      : bus(std::move(b)),
        options(std::move(o)),
        log(options.log_folder ? *options.log_folder : DefaultLogFolder()),
        writes_enabled(!(options.read_only ? *options.read_only : ReadOnlyFromEnvironment())) {}

  // May be null, which UsbAvailable treats as no USB layer.
  std::shared_ptr<usb::UsbBus> bus;
  const ZolpipeOptions options;
  const ZolpipeLog log;
  const bool writes_enabled;

  std::mutex request_lock;  // every USB access made on behalf of the caller

  // Where both are needed, request_lock is taken first and this one inside it. It is held for
  // short updates only and not across a transfer or a log line.
  mutable std::mutex state_lock;  // the dock state, connect-armed and the event slots
  DockMachine machine = ApplyDockInput(DockMachine{}, DockInput::Started, dock::DockTransport::Shim);

  std::mutex open_lock;
  std::shared_ptr<ZolpipeChannel> open;
  bool open_in_use = false;  // the last open was refused because another program holds the dock

  // The USB layer is there, or starts now: one that could not start before is tried again at
  // every discovery and open, as the library loads WinUSB when it needs it.
  bool UsbAvailable() const { return bus && bus->Available(); }

  struct FoundDock {
    usb::UsbDeviceInfo info;
    std::string path;  // as the search hands it on: at most kFoundPathLimit characters
  };
  static constexpr size_t kFoundPathLimit = 511;  // 512 bytes with the terminator

  // The log and the match see the whole path; only the copy handed on is limited.
  std::optional<FoundDock> SearchDock() {
    if (!UsbAvailable()) return std::nullopt;
    const std::string match = DockMatchText(options.identity);
    for (const auto& info : bus->List()) {
      std::string path = options.listed_name ? options.listed_name(info) : UsbDevicePathText(info);
      log.Line("usb dev: %s", path.c_str());
      if (Lower(path).find(match) == std::string::npos) continue;
      if (!options.port_path.empty() && info.port_path != options.port_path) continue;
      if (path.size() > kFoundPathLimit) path.resize(kFoundPathLimit);
      return FoundDock{info, std::move(path)};
    }
    return std::nullopt;
  }
};

class ZolpipeChannel final : public DockChannel {
 public:
  ZolpipeChannel(std::shared_ptr<Zolpipe::Core> core, std::unique_ptr<usb::UsbDevice> device, std::string path)
      : core_(std::move(core)),
        device_(std::move(device)),
        path_(std::move(path)),
        handle_(platform::Event::Create(false, false)) {}

  ~ZolpipeChannel() override {
    // The exchange makes the closing sequence run once, whether Close or the destructor gets there
    // first.
    if (!closed_.exchange(true)) CloseSequence();
  }

  const std::string& path() const { return path_; }
  platform::EventHandle device_handle() const { return handle_ ? handle_->handle() : 0; }

  // Wraps Handle with what each request shares: the lock, the cleared count and error, and one log
  // line. On failure the count is 0 and the last error is not ERROR_SUCCESS.
  bool DeviceIoControl(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out,
                       uint32_t* returned) override {
    if (returned != nullptr) *returned = 0;
    std::lock_guard lock(core_->request_lock);
    if (!device_) return Fail(platform::ERROR_INVALID_HANDLE);
    SetLastError(platform::ERROR_SUCCESS);
    // Taken before the request runs, because a caller may pass the same memory for input and
    // output and the answer would then overwrite what is to be logged.
    const std::string in_text = BytesText(in);
    uint32_t count = 0;
    bool ok = Handle(code, in, out, in_text, count);
    if (!ok) {
      // Handle may fail without naming a reason; the caller must still find an error code.
      if (platform::GetLastError() == platform::ERROR_SUCCESS) SetLastError(platform::ERROR_GEN_FAILURE);
      count = 0;
    }
    const std::string out_text = ok ? BytesText(out.first(std::min<size_t>(count, out.size()))) : std::string();
    // Kept across the log call and set again below, so that writing the log cannot change what the
    // caller reads.
    const uint32_t error = platform::GetLastError();
    core_->log.Line("ioctl %#lx in[%lu]=%s -> %s out[%lu]=%s%s", static_cast<unsigned long>(code),
                    static_cast<unsigned long>(in.size()), in_text.c_str(), ok ? "ok" : "FAIL",
                    static_cast<unsigned long>(count), out_text.c_str(), "");
    SetLastError(error);
    if (returned != nullptr) *returned = count;
    return ok;
  }

  bool Read(std::span<uint8_t> buffer, uint32_t* moved) override {
    if (moved != nullptr) *moved = 0;
    std::lock_guard lock(core_->request_lock);
    if (!device_) return Fail(platform::ERROR_INVALID_HANDLE);
    // These starting values are the answer for an empty buffer, which fails without reaching the
    // device.
    UsbResult result{usb::UsbStatus::InvalidParam, 0};
    uint32_t error = platform::ERROR_INVALID_PARAMETER;
    if (!buffer.empty()) {
      result = device_->BulkRead(EP_BULK_IN, buffer);
      error = UsbErrorCode(result.status);
    }
    const auto count = static_cast<uint32_t>(result.transferred);
    // Set on failure too, so a read that timed out half-way still tells how many bytes arrived.
    if (moved != nullptr) *moved = count;
    if (result.ok()) return true;
    core_->log.Line("ReadFile(%lu) FAIL err %lu (got %lu)", static_cast<unsigned long>(buffer.size()),
                    static_cast<unsigned long>(error), static_cast<unsigned long>(count));
    return Fail(error);
  }

  bool Write(std::span<const uint8_t> buffer, uint32_t* moved) override {
    if (moved != nullptr) *moved = 0;
    // Tested before the write block, so a closed channel reports an invalid handle and not write
    // protection. The block is then answered without waiting for a running request.
    if (closed_) return Fail(platform::ERROR_INVALID_HANDLE);
    if (!core_->writes_enabled) {
      core_->log.Line("BLOCKED WriteFile(%lu)", static_cast<unsigned long>(buffer.size()));
      return Fail(platform::ERROR_WRITE_PROTECT);
    }
    std::lock_guard lock(core_->request_lock);
    // Checked again under the lock, as a Close may have finished while this call waited for it.
    if (!device_) return Fail(platform::ERROR_INVALID_HANDLE);
    UsbResult result{usb::UsbStatus::InvalidParam, 0};
    uint32_t error = platform::ERROR_INVALID_PARAMETER;
    if (!buffer.empty()) {
      result = device_->BulkWrite(EP_BULK_OUT, buffer);
      error = UsbErrorCode(result.status);
    }
    if (moved != nullptr) *moved = static_cast<uint32_t>(result.transferred);
    if (result.ok()) return true;
    core_->log.Line("WriteFile(%lu) FAIL err %lu", static_cast<unsigned long>(buffer.size()),
                    static_cast<unsigned long>(error));
    return Fail(error);
  }

  bool Close() override {
    // Only the first call gets past this line. From here on a registration still in progress sees
    // closed_ and starts no thread.
    if (closed_.exchange(true)) return Fail(platform::ERROR_INVALID_HANDLE);
    core_->log.Line("CloseHandle(device)");
    CloseSequence();
    handle_.reset();
    return true;
  }

  bool closed() const { return closed_; }

 private:
  // Everything below runs with the request lock held.
  UsbResult Vendor(uint8_t request, std::span<uint8_t> data, uint16_t value = 0) {
    SetupPacket setup = VendorSetup(request, value);
    setup.length = static_cast<uint16_t>(data.size());
    UsbResult result = device_->Control(setup, data, core_->options.control_timeout_ms);
    if (!result.ok()) SetLastError(UsbErrorCode(result.status));
    return result;
  }

  bool SendCondition(uint8_t request, std::span<const uint8_t> in) {
    if (in.size() < TransferCondition::kSize) return Fail(platform::ERROR_INSUFFICIENT_BUFFER);
    // Vendor takes a writable span, so the caller's read-only input is copied. Bytes beyond the
    // condition's size are ignored.
    std::array<uint8_t, TransferCondition::kSize> condition{};
    std::copy_n(in.begin(), condition.size(), condition.begin());
    return Vendor(request, condition).ok();
  }

  // Asks for exactly size bytes however large the caller's buffer is. count is what really
  // arrived, which may be less.
  bool ReadInto(uint8_t request, std::span<uint8_t> out, size_t size, uint32_t& count) {
    if (out.size() < size) return Fail(platform::ERROR_INSUFFICIENT_BUFFER);
    UsbResult result = Vendor(request, out.first(size));
    if (!result.ok()) return false;
    count = static_cast<uint32_t>(result.transferred);
    return true;
  }

  // Runs one request and returns true on success, with count set to the bytes placed in out. The
  // checks on sizes and on the write block come before the first transfer, so a refused request
  // leaves the dock alone.
  bool Handle(uint32_t code, std::span<const uint8_t> in, std::span<uint8_t> out, const std::string& in_text,
              uint32_t& count) {
    switch (code) {
      case IOCTL_DOCK_SELECT_ALT_SETTING:
        // Unlike the query below, a buffer that is too small is no error here: it is left
        // untouched and the request succeeds with a count of 0.
        if (out.size() >= 4) {
          std::fill_n(out.begin(), 4, uint8_t{0});
          count = 4;
        }
        return true;
      case IOCTL_DOCK_GET_ALT_SETTING:
        if (out.size() < 4) return Fail(platform::ERROR_INSUFFICIENT_BUFFER);
        std::fill_n(out.begin(), 4, uint8_t{0});
        count = 4;
        return true;
      case IOCTL_DOCK_GET_INTERFACE_LIST: {
        if (out.size() < InterfaceEntry::kSize) return Fail(platform::ERROR_INSUFFICIENT_BUFFER);
        const auto entry = InterfaceEntry{kDockInterface, 0, 0xFF, kInterfaceNameString}.Encode();
        std::copy(entry.begin(), entry.end(), out.begin());
        count = InterfaceEntry::kSize;
        return true;
      }
      case IOCTL_DOCK_SET_WRITE_CONDITION:
        // Comes before the size check in SendCondition, so with writes blocked even a short
        // condition is reported as write protected.
        if (!core_->writes_enabled) {
          core_->log.Line("BLOCKED write condition %s", in_text.c_str());
          return Fail(platform::ERROR_WRITE_PROTECT);
        }
        return SendCondition(DOCK_REQ_WRITE_CONDITION, in);
      case IOCTL_DOCK_SET_READ_CONDITION:
        return SendCondition(DOCK_REQ_READ_CONDITION, in);
      case IOCTL_DOCK_SET_ERASE_CONDITION:
        if (!core_->writes_enabled) {
          core_->log.Line("BLOCKED erase condition %s", in_text.c_str());
          return Fail(platform::ERROR_WRITE_PROTECT);
        }
        return SendCondition(DOCK_REQ_ERASE_CONDITION, in);
      case IOCTL_DOCK_ABORT_TRANSFER: {
        device_->AbortPipe(EP_BULK_IN);
        device_->AbortPipe(EP_BULK_OUT);
        const bool ok = Vendor(DOCK_REQ_ABORT, {}, 0).ok();
        // Saved because the two resets that follow could replace it; the caller is to learn how
        // the abort request went.
        const uint32_t error = platform::GetLastError();
        device_->ResetPipe(EP_BULK_IN);
        device_->ResetPipe(EP_BULK_OUT);
        SetLastError(error);
        return ok;
      }
      case IOCTL_DOCK_GET_WATCH_STATUS:
        return ReadInto(DOCK_REQ_GET_STATUS, out, WatchStatus::kSize, count);
      case IOCTL_DOCK_GET_CID:
        return ReadInto(DOCK_REQ_GET_CID, out, 16, count);
      case IOCTL_DOCK_GET_CSD:
        return ReadInto(DOCK_REQ_GET_CSD, out, 16, count);
      case IOCTL_DOCK_CONNECT:
        return Connect(out, count);
      case IOCTL_DOCK_DISCONNECT: {
        const bool ok = Vendor(DOCK_REQ_DISCONNECT, {}).ok();
        std::lock_guard state(core_->state_lock);
        // The request goes out first and its outcome is handed to the dock state, so the state can
        // follow what really happened.
        core_->machine = ApplyDockInput(core_->machine, DockInput::Disconnect, dock::DockTransport::Shim, ok);
        return ok;
      }
      case IOCTL_DOCK_GET_STRING_DESCRIPTOR: {
        if (out.empty()) return Fail(platform::ERROR_INSUFFICIENT_BUFFER);
        // Without input, string index 0 is requested.
        const uint8_t index = in.empty() ? 0 : in[0];
        // The length field of a USB setup packet has 16 bits, so a larger buffer is used only up
        // to 0xFFFF bytes.
        const size_t length = std::min<size_t>(out.size(), 0xFFFF);
        UsbResult result = device_->StringDescriptor(index, USB_LANG_EN_US, out.first(length));
        if (!result.ok()) return Fail(UsbErrorCode(result.status));
        count = static_cast<uint32_t>(result.transferred);
        return true;
      }
      case IOCTL_DOCK_REGISTER_EVENTS:
        return Register(in);
      default:
        core_->log.Line("UNHANDLED ioctl %#lx in=%lu out=%lu", static_cast<unsigned long>(code),
                        static_cast<unsigned long>(in.size()), static_cast<unsigned long>(out.size()));
        return Fail(platform::ERROR_INVALID_FUNCTION);
    }
  }

  // Asks the dock to connect and, if it refuses, accepts a status that already shows a ready card.
  // A status of 03 03 00 00 succeeds with an answer of 1; 01 02 00 00 fails.
  bool Connect(std::span<uint8_t> out, uint32_t& count) {
    if (out.empty()) return Fail(platform::ERROR_INSUFFICIENT_BUFFER);
    {
      std::lock_guard state(core_->state_lock);
      // Armed before the request goes out, because the interrupt thread may receive the connection
      // report while the request is still under way.
      core_->machine = ApplyDockInput(core_->machine, DockInput::Connect, dock::DockTransport::Shim);
    }
    UsbResult answer = Vendor(DOCK_REQ_CONNECT, out.first(1));
    if (answer.ok()) {
      count = static_cast<uint32_t>(answer.transferred);
      return true;
    }
    std::array<uint8_t, WatchStatus::kSize> status{};
    UsbResult read = Vendor(DOCK_REQ_GET_STATUS, status);
    // The second byte is meaningful only if at least two bytes came; the array is zeroed and a
    // short read would leave it at 0.
    if (read.ok() && read.transferred >= 2 && status[1] == CARD_STATE_READY) {
      out[0] = 1;
      count = 1;
      return true;
    }
    // Replaces the code either request left, so a refused connection reports the general failure
    // whatever the cause.
    return Fail(platform::ERROR_GEN_FAILURE);
  }

  bool Register(std::span<const uint8_t> in) {
    const auto events = DockEventSet::Decode(in);
    if (!events) return Fail(platform::ERROR_INSUFFICIENT_BUFFER);
    {
      std::lock_guard state(core_->state_lock);
      slots_ = events->events;
      core_->machine = ApplyDockInput(core_->machine, DockInput::RegisterEvents, dock::DockTransport::Shim);
    }
    std::array<uint8_t, WatchStatus::kSize> status{};
    UsbResult seed = Vendor(DOCK_REQ_GET_STATUS, status);
    if (seed.ok() && seed.transferred >= 1 && (status[0] & WATCH_PRESENT) != 0) {
      long state_value = 0;
      {
        std::lock_guard state(core_->state_lock);
        core_->machine = ApplyDockInput(core_->machine, DockInput::RegisterEvents, dock::DockTransport::Shim, true,
                                        status[0]);
        state_value = static_cast<long>(core_->machine.state);
      }
      core_->log.Line("register: seed flags %02x -> state %ld", status[0], state_value);
    }
    SetLastError(platform::ERROR_SUCCESS);
    // A close that has begun meanwhile waits for this lock; it must find no thread of ours to race.
    if (!thread_.joinable() && !closed_) {
      stop_ = false;
      thread_ = std::thread([this] { InterruptLoop(); });
    }
    return true;
  }

  void Signal(int slot) {
    platform::EventHandle handle = 0;
    {
      std::lock_guard state(core_->state_lock);
      // Only the handle is copied under the lock. The event is looked up and set outside it, and a
      // handle with no event behind it is skipped.
      handle = slots_[static_cast<size_t>(slot)];
    }
    if (auto event = platform::FindEvent(handle)) event->Set();
  }

  // Applies one flags byte to the dock state. Reading and replacing the state under a single lock
  // keeps a Connect or Disconnect from the caller's thread from being lost in between. Without an
  // event nothing is logged; source tells in the log whether a report or a poll brought the flags.
  void RunMachine(uint8_t flags, const char* source) {
    DockStep step;
    {
      std::lock_guard state(core_->state_lock);
      step = ApplyDockReport(core_->machine, flags, dock::DockTransport::Shim);
      core_->machine = step.after;
    }
    if (!step.event) return;
    core_->log.Line("%s flags %02x -> state %ld, signal event %d", source, flags, static_cast<long>(step.after.state),
                    *step.event);
    Signal(*step.event);
  }

  // The interrupt thread polls the status only while this holds: a watch is there, a connection
  // was asked for and has not come yet.
  bool WaitingForConnection() const {
    std::lock_guard state(core_->state_lock);
    return core_->machine.state == DockState::WatchPresent && core_->machine.connect_armed;
  }

  void InterruptLoop() {
    uint32_t failures = 0;
    uint32_t last_error = 0;
    while (!stop_) {
      std::array<uint8_t, InterruptReport::kSize> report{};
      UsbResult read = device_->InterruptRead(EP_INTERRUPT, report);
      if (read.ok() && read.transferred >= 1) {
        core_->log.Line("intr: %02x %02x %02x %02x", report[0], report[1], report[2], report[3]);
        RunMachine(report[0], "intr");
        failures = 0;
      } else if (!read.ok()) {
        const uint32_t error = UsbErrorCode(read.status);
        if (error != platform::ERROR_SEM_TIMEOUT) {
          last_error = error;
          if (++failures > kInterruptFailureLimit) break;
          // The pause after a counted error, cut short by a close (whose own abort is counted).
          if (PauseUnlessStopped(100)) break;
        }
      }
      if (!stop_ && WaitingForConnection()) {
        std::array<uint8_t, WatchStatus::kSize> status{};
        UsbResult poll;
        {
          std::lock_guard lock(core_->request_lock);
          SetupPacket setup = VendorSetup(DOCK_REQ_GET_STATUS);
          poll = device_->Control(setup, status, core_->options.control_timeout_ms);
        }
        if (poll.ok() && poll.transferred >= 1) RunMachine(status[0], "status");
      }
    }
    if (failures > kInterruptFailureLimit) {
      core_->log.Line("intr: pipe failing (err %lu), signalling device-gone", static_cast<unsigned long>(last_error));
      Signal(DOCK_EVENT_DEVICE_GONE);
    }
  }

  // True at once when the loop has been told to stop, else after `ms`.
  bool PauseUnlessStopped(uint32_t ms) {
    // Virtual time moves by the sleep itself.
    if (platform::CurrentClock()->scripted()) {
      platform::Sleep(ms);
      return stop_.load();
    }
    std::unique_lock lock(stop_m_);
    return stop_told_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_.load(); });
  }

  void TellStop() {
    {
      std::lock_guard lock(stop_m_);
      stop_ = true;
    }
    stop_told_.notify_all();
  }

  void CloseSequence() {
    TellStop();
    std::thread thread;
    {
      // A registration holding the lock may have started the thread and cleared the flag.
      std::lock_guard lock(core_->request_lock);
      TellStop();
      thread = std::move(thread_);
    }
    if (thread.joinable()) {
      device_->AbortPipe(EP_INTERRUPT);
      // The thread's calls are bounded by their time-outs, so it always ends; the device must
      // outlive it.
      thread.join();
    }
    {
      std::lock_guard lock(core_->request_lock);
      device_.reset();
    }
    {
      std::lock_guard state(core_->state_lock);
      slots_ = {};
    }
    core_->log.Line("closed");
  }

  std::shared_ptr<Zolpipe::Core> core_;
  std::unique_ptr<usb::UsbDevice> device_;  // null once closed
  const std::string path_;
  std::shared_ptr<platform::Event> handle_;  // the device handle the caller holds
  std::array<platform::EventHandle, kDockEventSlots> slots_{};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex stop_m_;  // pairs the stop flag with the pause that waits for it
  std::condition_variable stop_told_;
  std::atomic<bool> closed_{false};
};

Zolpipe::Zolpipe(std::shared_ptr<usb::UsbBus> bus, ZolpipeOptions options)
    : core_(std::make_shared<Core>(std::move(bus), std::move(options))) {
  core_->log.Line("---- zolpipe loaded (writes %s)", WritesText(core_->writes_enabled));
}

// The Core holds the channel and the channel holds the Core, so they would keep each other alive.
// Taking the pointer out breaks that ring, and closing after open_lock is released keeps the lock
// from being held during the join.
Zolpipe::~Zolpipe() {
  std::shared_ptr<ZolpipeChannel> open;
  {
    std::lock_guard lock(core_->open_lock);
    open = std::move(core_->open);
  }
  if (open && !open->closed()) open->Close();
}

// Returns a fixed value and does not search; the bus is first listed when member 0 is enumerated.
uintptr_t Zolpipe::GetClassDevs(uint32_t flags) {
  core_->log.Line("SetupDiGetClassDevsA(flags=%#lx)", static_cast<unsigned long>(flags));
  return kDeviceInfoSet;
}

bool Zolpipe::DestroyDeviceInfoList(uintptr_t) { return true; }

// Reports at most one dock, at index 0. A missing USB layer gives the same error as a missing dock
// but leaves out the log line, as nothing is known about the dock then. data is written only on
// success.
bool Zolpipe::EnumDeviceInterfaces(const Guid& interface_class, uint32_t member_index, DeviceInterfaceData* data) {
  if (member_index == 0 && data != nullptr && core_->UsbAvailable()) {
    if (core_->SearchDock()) {
      data->class_guid = interface_class;
      data->flags = SPINT_ACTIVE;
      data->reserved = 0;
      core_->log.Line("enum: dock present");
      return true;
    }
    core_->log.Line("enum: dock not present");
  }
  return Fail(platform::ERROR_NO_MORE_ITEMS);
}

bool Zolpipe::GetDeviceInterfaceDetail(std::span<uint8_t> buffer, uint32_t* required) {
  // Written before the size check, so a call with an empty buffer serves to ask for the size.
  if (required != nullptr) *required = kInterfaceDetailSize;
  if (buffer.size() < kInterfaceDetailSize) return Fail(platform::ERROR_INSUFFICIENT_BUFFER);
  const size_t length = std::strlen(kZolpipePath) + 1;
  std::memcpy(buffer.data() + kInterfaceDetailPathAt, kZolpipePath, length);
  return true;
}

bool Zolpipe::GetClassDescription(std::span<char> buffer, uint32_t* required) {
  if (buffer.size() < 5) return Fail(platform::ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(buffer.data(), "USB", 4);
  if (required != nullptr) *required = 4;
  return true;
}

std::vector<std::string> Zolpipe::DevicePaths() { return ListDevicePaths(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE); }

// Walks discovery the way a Windows caller does: ask for the size, allocate, fetch the path.
// Enumeration refuses index 1, so the result holds one path at most.
std::vector<std::string> Zolpipe::ListDevicePaths(uint32_t flags) {
  std::vector<std::string> paths;
  const uintptr_t list = GetClassDevs(flags);
  for (uint32_t member = 0;; ++member) {
    DeviceInterfaceData data;
    if (!EnumDeviceInterfaces(GUID_DOCK_INTERFACE, member, &data)) break;
    uint32_t required = 0;
    GetDeviceInterfaceDetail({}, &required);
    std::vector<uint8_t> detail(required);
    zolaria::StoreLe32(detail, 0, 5);
    if (!GetDeviceInterfaceDetail(detail, &required)) continue;
    const auto* text = reinterpret_cast<const char*>(detail.data() + kInterfaceDetailPathAt);
    // The length is bounded by the buffer, so the read stays inside detail even if no terminator
    // were found.
    paths.emplace_back(text, strnlen(text, detail.size() - kInterfaceDetailPathAt));
  }
  DestroyDeviceInfoList(list);
  return paths;
}

// The callbacks keep a copy of the function and call it each time, so the Zolpipe is looked up
// when it is needed and not when the provider is built.
platform::DeviceInterfaceProvider Zolpipe::InterfaceProvider(std::function<Zolpipe&()> pipe) {
  platform::DeviceInterfaceProvider provider;
  provider.name = "zolpipe";
  provider.interface_class = GUID_DOCK_INTERFACE;
  provider.paths = [pipe](uint32_t flags) { return pipe().ListDevicePaths(flags); };
  provider.class_description = [pipe](std::span<char> buffer, uint32_t* required) {
    return pipe().GetClassDescription(buffer, required);
  };
  return provider;
}

std::shared_ptr<DockChannel> Zolpipe::Open(const std::string& path) {
  if (!IsZolpipePath(path)) {
    SetLastError(platform::ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  core_->log.Line("CreateFileA(%s)", path.c_str());
  std::lock_guard lock(core_->open_lock);
  if (core_->open && !core_->open->closed()) return core_->open;
  core_->open.reset();
  core_->open_in_use = false;
  if (!core_->UsbAvailable()) {
    core_->log.Line("winusb.dll not available");
    SetLastError(platform::ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const auto found = core_->SearchDock();
  if (!found) {
    core_->log.Line("dock %s not found under WinUSB", DockIdText(core_->options.identity).c_str());
    SetLastError(platform::ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  const std::string& usb_path = found->path;
  SetLastError(platform::ERROR_SUCCESS);
  auto device = core_->bus->Open(found->info);
  core_->open_in_use = !device && platform::GetLastError() == platform::ERROR_SHARING_VIOLATION;
  if (!device) {
    uint32_t error = platform::GetLastError();
    if (error == platform::ERROR_SUCCESS) error = platform::ERROR_GEN_FAILURE;
    const std::string note = core_->bus->OpenFailureNote();
    if (note.empty()) core_->log.Line("CreateFile(%s) failed %lu", usb_path.c_str(), static_cast<unsigned long>(error));
    else core_->log.Line("%s", note.c_str());
    SetLastError(platform::ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  device->SetPipeTimeout(EP_BULK_IN, kBulkTimeoutMs);
  device->SetPipeTimeout(EP_BULK_OUT, kBulkTimeoutMs);
  device->SetPipeTimeout(EP_INTERRUPT, kInterruptTimeoutMs);
  core_->open = std::make_shared<ZolpipeChannel>(core_, std::move(device), usb_path);
  core_->log.Line("opened %s (write %s)", usb_path.c_str(), WritesText(core_->writes_enabled));
  return core_->open;
}

bool Zolpipe::writes_enabled() const { return core_->writes_enabled; }

bool Zolpipe::last_open_refused_as_in_use() const {
  std::lock_guard lock(core_->open_lock);
  return core_->open_in_use;
}

// Returns a copy taken under the lock; the interrupt thread may change the state right afterwards.
DockMachine Zolpipe::machine() const {
  std::lock_guard state(core_->state_lock);
  return core_->machine;
}

const ZolpipeLog& Zolpipe::log() const { return core_->log; }

platform::EventHandle Zolpipe::open_device_handle() const {
  std::lock_guard lock(core_->open_lock);
  return core_->open && !core_->open->closed() ? core_->open->device_handle() : 0;
}

// Gives the path as cut by the search, and an empty string when no channel is open or the last one
// has been closed.
std::string Zolpipe::open_device_path() const {
  std::lock_guard lock(core_->open_lock);
  return core_->open && !core_->open->closed() ? core_->open->path() : std::string();
}

}  // namespace dock::shim
