#include "dock/emulator/dock_model.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "platform/byte_order.hpp"
#include "dock/interface/dock_protocol.hpp"

namespace dock::emulator {
namespace {

using Clock = std::chrono::steady_clock;
using usb::UsbResult;
using usb::UsbStatus;

// Bulk data move (and are timed) in pieces of this size, whole packets but the last.
constexpr size_t kChunk = 512;
static_assert(kChunk % kBulkPacketBytes == 0);
constexpr size_t kSlots = 4;  // endpoints 0x00, 0x01, 0x82, 0x83

// The frame timeline, in nanoseconds from the dock's start: packet slot s lies in frame
// s / 19, at position s % 19 of it.
constexpr uint64_t SlotStartNs(uint64_t slot) {
  return slot / kPacketsPerFrame * kFrameNs + slot % kPacketsPerFrame * kFrameNs / kPacketsPerFrame;
}
constexpr uint64_t FrameEndNs(uint64_t slot) { return (slot / kPacketsPerFrame + 1) * kFrameNs; }
// The first slot that starts at or after `ns`.
constexpr uint64_t FirstSlotFrom(uint64_t ns) {
  const uint64_t within = ns % kFrameNs;
  return ns / kFrameNs * kPacketsPerFrame + (within * kPacketsPerFrame + kFrameNs - 1) / kFrameNs;
}
static_assert(FirstSlotFrom(0) == 0 && FirstSlotFrom(1) == 1 && FirstSlotFrom(kFrameNs - 1) == kPacketsPerFrame);
static_assert(SlotStartNs(kPacketsPerFrame) == kFrameNs && FrameEndNs(kPacketsPerFrame - 1) == kFrameNs);

constexpr char kManufacturer[] = "Zolaria";
constexpr char kProduct[] = "Zolaria Dock";
constexpr char kInterfaceName[] = "Zolaria Dock Interface";

std::optional<size_t> EndpointSlot(uint8_t endpoint) {
  switch (endpoint) {
    case 0x00: return 0;
    case EP_BULK_OUT: return 1;
    case EP_BULK_IN: return 2;
    case EP_INTERRUPT: return 3;
    default: return std::nullopt;
  }
}

enum class Transfer { None, Write, Read };

UsbResult Done(size_t n) { return {UsbStatus::Ok, n}; }
UsbResult Failed(UsbStatus status, size_t n = 0) { return {status, n}; }
UsbResult Stalled() { return {UsbStatus::Stall, 0}; }

std::vector<uint8_t> StringOf(const char* text) {
  std::vector<uint8_t> raw{0, USB_DT_STRING};
  for (const char* c = text; *c != '\0'; ++c) {
    raw.push_back(static_cast<uint8_t>(*c));
    raw.push_back(0);
  }
  raw[0] = static_cast<uint8_t>(raw.size());
  return raw;
}

}  // namespace

struct DockModel::State {
  struct Call {
    size_t slot;
    uint64_t epoch;
    uint64_t generation;
  };

  std::shared_ptr<CardImage> card;
  DockIdentity identity;

  mutable std::mutex m;
  mutable std::condition_variable cv;
  DockSettings settings;
  bool stall_armed = false;

  bool plugged = true;
  uint64_t plug_gen = 0;
  std::array<uint64_t, kSlots> cancel_epoch{};
  std::array<bool, kSlots> halted{};
  std::array<bool, kSlots> busy{};
  uint8_t configuration = 1;  // the host configures the dock as it enumerates it

  bool present = false;
  bool connected = false;
  bool connect_pending = false;
  bool connect_silent = false;
  Clock::time_point connect_at{};

  Transfer mode = Transfer::None;
  uint64_t transfer_seq = 0;
  uint64_t start = 0;
  uint64_t length = 0;
  uint64_t moved = 0;
  bool error = false;
  Clock::time_point busy_until{};  // the card programs what it received
  // An erase under way: the card is busy, and further conditions wait until it has ended.
  bool erasing = false;
  bool erase_cut = false;  // the watch was taken out meanwhile
  std::optional<std::pair<uint64_t, uint64_t>> erase_range;  // accepted, not yet begun

  // The full-speed bus: its frames count from `bus_origin`; slots before `next_slot` are taken.
  Clock::time_point bus_origin = Clock::now();
  uint64_t next_slot = 0;
  // Per bulk endpoint, the end of its last transfer and how late the dock itself woke up for
  // it: the host's next transfer counts as submitted that much earlier, since the delay was the
  // emulator's, not the bus's.
  struct LastTransfer {
    Clock::time_point completed{};
    Clock::duration late{};
  };
  std::array<LastTransfer, kSlots> last_transfer{};

  // The interrupt endpoint holds one report, the latest: a change the host has not read yet is
  // overwritten by the next, so a host that comes back later sees only how things stand now.
  std::optional<std::array<uint8_t, 4>> report;

  // Plug changes not yet told, in the order they happened (kept under `m`, where they happen).
  std::deque<bool> notices;
  // Held while listeners are told, so that one removed is never called afterwards and so that
  // notices go out one after another.
  std::mutex listeners_m;
  std::map<uint64_t, PlugListener> listeners;
  uint64_t next_listener = 1;

  // Tells the listeners every notice still waiting. Whichever racing caller gets here first
  // tells them all, in order; the other finds nothing left.
  void TellListeners() {
    std::lock_guard deliver(listeners_m);
    for (;;) {
      bool plugged_now = false;
      {
        std::lock_guard lock(m);
        if (notices.empty()) return;
        plugged_now = notices.front();
        notices.pop_front();
      }
      for (const auto& [id, listener] : listeners) listener(plugged_now);
    }
  }

  // Everything below runs with `m` held.

  Call Begin(size_t slot, const CallGuard& guard) const {
    return {slot, guard.cancel_epoch.value_or(cancel_epoch[slot]), guard.plug_generation.value_or(plug_gen)};
  }

  std::optional<UsbStatus> Gone(const Call& call) const {
    if (!plugged || plug_gen != call.generation) return UsbStatus::NoDevice;
    if (cancel_epoch[call.slot] != call.epoch) return UsbStatus::Cancelled;
    return std::nullopt;
  }

  bool full_speed() const { return settings.speed == BusSpeed::FullSpeed; }

  uint8_t Flags() const {
    if (!present) return 0;
    return static_cast<uint8_t>(WATCH_PRESENT | (connected ? WATCH_CONNECTED : 0));
  }

  void QueueReport() {
    if (!plugged) return;
    report = std::array<uint8_t, 4>{Flags(), 0, 0, 0};
    cv.notify_all();
  }

  void Advance(Clock::time_point now) {
    if (connect_pending && now >= connect_at) {
      connect_pending = false;
      connected = true;
      if (!connect_silent) QueueReport();
      cv.notify_all();
    }
  }

  // The pending transfer ends unfinished: the card reports the failure; with `halt` the
  // endpoint of its direction stalls so the host learns of it at its next call.
  void FailTransfer(bool halt) {
    if (mode == Transfer::None) return;
    error = true;
    if (halt) halted[mode == Transfer::Write ? 1 : 2] = true;
    mode = Transfer::None;
    ++transfer_seq;
    cv.notify_all();
  }

  void RemoveWatch(Clock::time_point now) {
    if (!present) return;
    FailTransfer(true);
    if (now < busy_until) {
      error = true;  // the card lost power while programming
      busy_until = {};
    }
    present = false;
    connected = false;
    connect_pending = false;
    erase_cut = erasing;
    QueueReport();
  }

  void InsertWatch() {
    if (present) return;
    present = true;
    QueueReport();
  }

  WatchStatus StatusNow(Clock::time_point now) const {
    WatchStatus status;
    status.flags = Flags();
    if (!present)
      status.card_state = kCardNoWatch;
    else if (!connected)
      status.card_state = connect_pending ? kCardConnecting : kCardNotConnected;
    else if (mode == Transfer::Write)
      status.card_state = kCardReceiving;
    else if (mode == Transfer::Read)
      status.card_state = kCardSending;
    else if (erasing || now < busy_until)
      status.card_state = kCardProgramming;
    else
      status.card_state = kCardReady;
    status.error = error ? CARD_ERROR : 0;
    return status;
  }

  void StartProgramming(Clock::time_point now) {
    if (full_speed()) busy_until = now + std::chrono::milliseconds(kProgrammingTimeMs);
  }

  void ArmedStall(size_t slot, uint8_t endpoint) {
    if (stall_armed && settings.faults.stall_endpoint == endpoint) {
      stall_armed = false;
      halted[slot] = true;
    }
  }

  void MakeFresh() {
    connected = false;
    connect_pending = false;
    mode = Transfer::None;
    ++transfer_seq;
    error = false;
    halted = {};
    configuration = 1;
    report.reset();
    busy_until = {};
    last_transfer = {};
  }

  // Waits until `ready()` holds; Timeout at the deadline, Cancelled or NoDevice as the call is
  // ended. Wakes at `wake_at` and at a pending connection on the way.
  template <class Ready>
  UsbStatus Wait(std::unique_lock<std::mutex>& lock, const Call& call, std::optional<Clock::time_point> deadline,
                 Ready ready, std::optional<Clock::time_point> wake_at = std::nullopt) {
    for (;;) {
      const auto now = Clock::now();
      Advance(now);
      if (auto gone = Gone(call)) return *gone;
      if (ready()) return UsbStatus::Ok;
      if (deadline && now >= *deadline) return UsbStatus::Timeout;
      auto until = Clock::time_point::max();
      if (deadline) until = std::min(until, *deadline);
      if (wake_at) until = std::min(until, *wake_at);
      if (connect_pending) until = std::min(until, connect_at);
      if (until == Clock::time_point::max())
        cv.wait(lock);
      else
        cv.wait_until(lock, until);
    }
  }

  uint64_t BusNs(Clock::time_point t) const {
    return t <= bus_origin ? 0 : static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t - bus_origin).count());
  }
  Clock::time_point BusTime(uint64_t ns) const {
    return bus_origin + std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns));
  }

  // The first slot a new transfer on the endpoint may take.
  uint64_t TransferStartSlot(size_t slot, const CallGuard& guard, Clock::time_point now) {
    const LastTransfer last = last_transfer[slot];
    last_transfer[slot] = {};
    Clock::time_point counted = guard.submitted.value_or(now);
    // Queued before the one ahead of it completed: it follows that one on the bus directly.
    if (counted >= last.completed) counted = std::max(last.completed, counted - last.late);
    return FirstSlotFrom(BusNs(counted));
  }

  // Carries `packets` packets of the transfer across the bus, from slot `from` on (or where the
  // bus is free), and waits until the last has passed. Late wake-ups do not slow the bus down:
  // the next piece takes the slots after this one, however late the dock woke up.
  UsbStatus Carry(std::unique_lock<std::mutex>& lock, const Call& call, std::optional<Clock::time_point> deadline,
                  uint64_t packets, uint64_t from, std::optional<uint64_t>& last_slot) {
    if (!full_speed()) {
      if (auto gone = Gone(call)) return *gone;
      return UsbStatus::Ok;
    }
    const uint64_t first = std::max(next_slot, from);
    next_slot = first + packets;
    last_slot = next_slot - 1;
    const auto passed = BusTime(SlotStartNs(next_slot));
    return Wait(lock, call, deadline, [passed] { return Clock::now() >= passed; }, passed);
  }

  // The host hears of a transfer at the end of the frame that carried its last packet.
  UsbStatus Complete(std::unique_lock<std::mutex>& lock, const Call& call, std::optional<Clock::time_point> deadline,
                     std::optional<uint64_t> last_slot) {
    if (!full_speed() || !last_slot) return UsbStatus::Ok;
    const auto end = BusTime(FrameEndNs(*last_slot));
    const UsbStatus status = Wait(lock, call, deadline, [end] { return Clock::now() >= end; }, end);
    last_transfer[call.slot] = {end, std::max(Clock::duration::zero(), Clock::now() - end)};
    return status;
  }

  // How many more bytes the pending transfer may move before a fault strikes; empty when one
  // strikes now (the fault has then been applied).
  std::optional<uint64_t> RoomBeforeFault(Clock::time_point now) {
    uint64_t room = length - moved;
    if (const auto& n = settings.faults.fail_after_bytes) {
      if (moved >= *n) {
        FailTransfer(true);
        return std::nullopt;
      }
      room = std::min(room, *n - moved);
    }
    if (const auto& n = settings.faults.remove_after_bytes) {
      if (moved >= *n) {
        RemoveWatch(now);
        return std::nullopt;
      }
      room = std::min(room, *n - moved);
    }
    return room;
  }

  // The corrupt fault spoils one byte on its way to the card and the dock reports nothing, as a
  // card that programs a cell wrong would.
  bool WriteCard(uint64_t at, std::span<const uint8_t> bytes) {
    const auto& bad = settings.faults.corrupt_address;
    if (!bad || *bad < at || *bad - at >= bytes.size()) return card->Write(at, bytes);
    std::vector<uint8_t> spoilt(bytes.begin(), bytes.end());
    spoilt[static_cast<size_t>(*bad - at)] ^= 0x01;
    return card->Write(at, spoilt);
  }

  void AcceptCondition(uint8_t request, const TransferCondition& condition) {
    // Whatever was pending ends here; its outcome gives way to this condition's.
    mode = Transfer::None;
    ++transfer_seq;
    error = false;
    const uint64_t first = condition.start;
    const uint64_t count = condition.length;
    if (uint64_t{condition.end} != first + count || first + count > card->size()) {
      error = true;
      return;
    }
    if (request == DOCK_REQ_ERASE_CONDITION) {
      // Run by the request's caller once this returns (EraseOutsideTheLock), so the dock keeps
      // answering meanwhile.
      if (count > 0) {
        erasing = true;
        erase_range = {first, count};
      }
      return;
    }
    start = first;
    length = count;
    moved = 0;
    if (count > 0) mode = request == DOCK_REQ_WRITE_CONDITION ? Transfer::Write : Transfer::Read;
    cv.notify_all();
  }

  UsbResult Vendor(const SetupPacket& setup, std::span<uint8_t> data, Clock::time_point now) {
    const auto form = FindVendorRequest(setup.request);
    if (!form || settings.faults.refuse_request == setup.request) return Stalled();
    const uint16_t highest_value = setup.request == DOCK_REQ_ABORT ? 1 : 0;
    if (setup.request_type != form->request_type || setup.index != 0 || setup.length != form->length ||
        setup.value > highest_value)
      return Stalled();
    switch (setup.request) {
      case DOCK_REQ_WRITE_CONDITION:
      case DOCK_REQ_READ_CONDITION:
      case DOCK_REQ_ERASE_CONDITION: {
        if (!present || !connected) return Stalled();
        AcceptCondition(setup.request, *TransferCondition::Decode(data));
        return Done(data.size());
      }
      case DOCK_REQ_ABORT:
        FailTransfer(false);  // bytes still owed never come now
        return Done(0);
      case DOCK_REQ_GET_STATUS: {
        const auto bytes = StatusNow(now).Encode();
        std::copy(bytes.begin(), bytes.end(), data.begin());
        return Done(bytes.size());
      }
      case DOCK_REQ_GET_CID:
      case DOCK_REQ_GET_CSD: {
        if (!present) return Stalled();
        const auto& reg = setup.request == DOCK_REQ_GET_CID ? card->cid() : card->csd();
        std::copy(reg.begin(), reg.end(), data.begin());
        return Done(reg.size());
      }
      case DOCK_REQ_CONNECT:
        data[0] = static_cast<uint8_t>(present ? 1 : 0);
        if (present) {
          // The dock (re)makes the connection and reports it, also when it already stands.
          connect_pending = true;
          connect_silent = settings.faults.silent_connect;
          connect_at = settings.faults.never_connect
                           ? Clock::time_point::max()
                           : now + std::chrono::milliseconds(settings.connect_delay_ms);
          Advance(now);
          cv.notify_all();
        }
        return Done(1);
      case DOCK_REQ_DISCONNECT:
        if (connected || connect_pending) {
          FailTransfer(false);
          connected = false;
          connect_pending = false;
          QueueReport();
        }
        return Done(0);
      default:
        return Stalled();
    }
  }

  // Erases the accepted range in steps, letting go of the lock for each so that status
  // requests, reports and the other endpoints are served meanwhile. Taking the watch out or
  // unplugging the dock stops it; the card then reports the failure.
  void EraseOutsideTheLock(std::unique_lock<std::mutex>& lock) {
    constexpr uint64_t kEraseStep = 8u << 20;
    auto [at, left] = *erase_range;
    erase_range.reset();
    const uint64_t generation = plug_gen;
    erase_cut = false;
    bool ok = true;
    while (left > 0) {
      if (erase_cut || plug_gen != generation) {
        ok = false;
        break;
      }
      const uint64_t n = std::min(left, kEraseStep);
      lock.unlock();
      ok = card->Erase(at, n);
      lock.lock();
      if (!ok) break;
      at += n;
      left -= n;
    }
    erasing = false;
    if (plug_gen == generation) {
      if (!ok) error = true;
      StartProgramming(Clock::now());
    }
    cv.notify_all();
  }

  UsbResult Answer(std::span<uint8_t> data, std::span<const uint8_t> bytes) {
    const size_t n = std::min(data.size(), bytes.size());
    std::copy_n(bytes.begin(), n, data.begin());
    return Done(n);
  }

  UsbResult Standard(DockModel& model, const SetupPacket& setup, std::span<uint8_t> data) {
    const uint8_t type = setup.request_type;
    switch (setup.request) {
      case USB_REQ_GET_DESCRIPTOR: {
        if (type != (USB_DIR_IN | USB_RECIP_DEVICE)) return Stalled();
        const auto kind = static_cast<uint8_t>(setup.value >> 8);
        const auto index = static_cast<uint8_t>(setup.value & 0xFF);
        if (kind == USB_DT_DEVICE && index == 0) return Answer(data, model.DeviceDescriptor());
        if (kind == USB_DT_CONFIG && index == 0) return Answer(data, model.ConfigDescriptor());
        if (kind == USB_DT_STRING) {
          if (auto raw = model.StringDescriptor(index, setup.index)) return Answer(data, *raw);
        }
        return Stalled();
      }
      case USB_REQ_GET_STATUS: {
        if (setup.length != 2 || setup.value != 0) return Stalled();
        std::array<uint8_t, 2> answer{};
        if (type == (USB_DIR_IN | USB_RECIP_DEVICE) && setup.index == 0) return Answer(data, answer);
        if (type == (USB_DIR_IN | USB_RECIP_INTERFACE) && setup.index == kDockInterface && configuration != 0)
          return Answer(data, answer);
        if (type == (USB_DIR_IN | USB_RECIP_ENDPOINT)) {
          const auto slot = EndpointSlot(static_cast<uint8_t>(setup.index));
          if (!slot || setup.index > 0xFF) return Stalled();
          answer[0] = halted[*slot] ? 1 : 0;
          return Answer(data, answer);
        }
        return Stalled();
      }
      case USB_REQ_CLEAR_FEATURE:
      case USB_REQ_SET_FEATURE: {
        if (type != USB_RECIP_ENDPOINT || setup.value != USB_FEATURE_ENDPOINT_HALT || setup.length != 0 ||
            setup.index > 0xFF)
          return Stalled();
        const auto slot = EndpointSlot(static_cast<uint8_t>(setup.index));
        if (!slot) return Stalled();
        if (*slot != 0) halted[*slot] = setup.request == USB_REQ_SET_FEATURE;
        cv.notify_all();
        return Done(0);
      }
      case USB_REQ_GET_CONFIGURATION:
        if (type != (USB_DIR_IN | USB_RECIP_DEVICE) || setup.length != 1) return Stalled();
        data[0] = configuration;
        return Done(1);
      case USB_REQ_SET_CONFIGURATION:
        if (type != USB_RECIP_DEVICE || setup.length != 0 || setup.value > 1) return Stalled();
        configuration = static_cast<uint8_t>(setup.value);
        halted = {};
        cv.notify_all();
        return Done(0);
      case USB_REQ_GET_INTERFACE:
        if (type != (USB_DIR_IN | USB_RECIP_INTERFACE) || setup.length != 1 || setup.index != kDockInterface ||
            configuration == 0)
          return Stalled();
        data[0] = 0;
        return Done(1);
      case USB_REQ_SET_INTERFACE:
        if (type != USB_RECIP_INTERFACE || setup.length != 0 || setup.index != kDockInterface || setup.value != 0 ||
            configuration == 0)
          return Stalled();
        halted = {};
        cv.notify_all();
        return Done(0);
      default:
        return Stalled();
    }
  }
};

DockModel::DockModel(std::shared_ptr<CardImage> card, DockSettings settings) : s_(std::make_unique<State>()) {
  s_->card = std::move(card);
  s_->identity = settings.identity;
  s_->present = settings.watch_present;
  s_->stall_armed = settings.faults.stall_endpoint.has_value();
  s_->settings = std::move(settings);
}

DockModel::~DockModel() {
  if (s_->card) s_->card->Sync();
}

UsbResult DockModel::Control(const SetupPacket& setup, std::span<uint8_t> data, CallGuard guard) {
  std::unique_lock lock(s_->m);
  const auto call = s_->Begin(0, guard);
  if (auto gone = s_->Gone(call)) return Failed(*gone);
  if (data.size() != setup.length) return Failed(UsbStatus::InvalidParam);
  const auto now = Clock::now();
  s_->Advance(now);
  switch (setup.type()) {
    case USB_TYPE_STANDARD: return s_->Standard(*this, setup, data);
    case USB_TYPE_VENDOR: {
      const bool condition = setup.request == DOCK_REQ_WRITE_CONDITION || setup.request == DOCK_REQ_READ_CONDITION ||
                             setup.request == DOCK_REQ_ERASE_CONDITION;
      // The card takes no new command while it erases.
      if (condition && s_->erasing) {
        if (auto st = s_->Wait(lock, call, std::nullopt, [&] { return !s_->erasing; }); st != UsbStatus::Ok)
          return Failed(st);
      }
      const UsbResult result = s_->Vendor(setup, data, Clock::now());
      if (s_->erase_range) s_->EraseOutsideTheLock(lock);
      return result;
    }
    default: return Stalled();
  }
}

namespace {
std::optional<Clock::time_point> DeadlineAfter(uint32_t timeout_ms) {
  if (timeout_ms == 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(timeout_ms);
}

// Holds an endpoint for one call so that calls on it run one after another, as the host's
// queue for a pipe does.
class EndpointHold {
 public:
  EndpointHold(bool& busy, std::condition_variable& cv) : busy_(busy), cv_(cv) { busy_ = true; }
  ~EndpointHold() {
    busy_ = false;
    cv_.notify_all();
  }
  EndpointHold(const EndpointHold&) = delete;
  EndpointHold& operator=(const EndpointHold&) = delete;

 private:
  bool& busy_;
  std::condition_variable& cv_;
};
}  // namespace

UsbResult DockModel::BulkOut(uint8_t endpoint, std::span<const uint8_t> data, uint32_t timeout_ms, CallGuard guard) {
  if (endpoint != EP_BULK_OUT) return Failed(UsbStatus::InvalidParam);
  State& s = *s_;
  const auto deadline = DeadlineAfter(timeout_ms);
  std::unique_lock lock(s.m);
  const auto call = s.Begin(1, guard);
  const auto arrived = Clock::now();
  if (auto gone = s.Gone(call)) return Failed(*gone);
  if (s.configuration == 0) return Failed(UsbStatus::Io);
  if (auto st = s.Wait(lock, call, deadline, [&] { return !s.busy[1]; }); st != UsbStatus::Ok) return Failed(st);
  EndpointHold hold(s.busy[1], s.cv);
  s.ArmedStall(1, endpoint);
  if (s.halted[1]) return Stalled();

  uint64_t from = s.TransferStartSlot(1, guard, arrived);
  std::optional<uint64_t> last_slot;
  size_t done = 0;
  while (done < data.size()) {
    const size_t n = std::min(kChunk, data.size() - done);
    if (auto st = s.Carry(lock, call, deadline, BulkPackets(n), from, last_slot); st != UsbStatus::Ok)
      return Failed(st, done);
    from = 0;
    if (s.halted[1]) return Failed(UsbStatus::Stall, done);
    const auto now = Clock::now();
    s.Advance(now);
    size_t taken = 0;
    if (s.mode == Transfer::Write) {
      const auto room = s.RoomBeforeFault(now);
      if (!room) return Failed(UsbStatus::Stall, done);
      taken = static_cast<size_t>(std::min<uint64_t>(n, *room));
      if (!s.WriteCard(s.start + s.moved, data.subspan(done, taken))) {
        s.FailTransfer(true);
        return Failed(UsbStatus::Stall, done);
      }
      s.moved += taken;
      if (s.moved == s.length) {
        s.mode = Transfer::None;
        ++s.transfer_seq;
        s.StartProgramming(now);
        s.cv.notify_all();
      } else if (taken < n) {
        done += taken;  // a fault strikes at this byte; the next round applies it
        continue;
      }
    }
    if (taken < n) s.error = true;  // bytes beyond what was announced are dropped
    done += n;
  }
  if (auto st = s.Complete(lock, call, deadline, last_slot); st != UsbStatus::Ok) return Failed(st, done);
  return Done(done);
}

UsbResult DockModel::BulkIn(uint8_t endpoint, std::span<uint8_t> data, uint32_t timeout_ms, CallGuard guard) {
  if (endpoint != EP_BULK_IN) return Failed(UsbStatus::InvalidParam);
  State& s = *s_;
  const auto deadline = DeadlineAfter(timeout_ms);
  std::unique_lock lock(s.m);
  const auto call = s.Begin(2, guard);
  const auto arrived = Clock::now();
  if (auto gone = s.Gone(call)) return Failed(*gone);
  if (s.configuration == 0) return Failed(UsbStatus::Io);
  if (auto st = s.Wait(lock, call, deadline, [&] { return !s.busy[2]; }); st != UsbStatus::Ok) return Failed(st);
  EndpointHold hold(s.busy[2], s.cv);
  s.ArmedStall(2, endpoint);

  uint64_t from = s.TransferStartSlot(2, guard, arrived);
  std::optional<uint64_t> last_slot;
  // A transfer that ends short of what the host asked for ends with a short packet; when the
  // data end on a packet boundary that packet is a zero-length one, which takes a slot too.
  auto finish = [&](size_t done) {
    if (done % kBulkPacketBytes == 0 && done < data.size()) {
      if (auto st = s.Carry(lock, call, deadline, 1, 0, last_slot); st != UsbStatus::Ok) return Failed(st, done);
    }
    if (auto st = s.Complete(lock, call, deadline, last_slot); st != UsbStatus::Ok) return Failed(st, done);
    return Done(done);
  };
  size_t done = 0;
  while (done < data.size()) {
    s.Advance(Clock::now());
    if (s.halted[2]) return Failed(UsbStatus::Stall, done);
    if (s.mode != Transfer::Read) {
      if (done > 0) return finish(done);  // the range ended: a short packet closes the transfer
      // Nothing to send: the dock answers NAK until a read condition comes, and the host's
      // next try after that takes the next free slot.
      const auto st = s.Wait(lock, call, deadline, [&] { return s.mode == Transfer::Read || s.halted[2]; });
      if (st != UsbStatus::Ok) return Failed(st);
      from = FirstSlotFrom(s.BusNs(Clock::now()));
      continue;
    }
    const auto room = s.RoomBeforeFault(Clock::now());
    if (!room) return Failed(UsbStatus::Stall, done);
    const size_t n = static_cast<size_t>(std::min<uint64_t>({kChunk, data.size() - done, *room}));
    const uint64_t seq = s.transfer_seq;
    if (auto st = s.Carry(lock, call, deadline, BulkPackets(n), from, last_slot); st != UsbStatus::Ok)
      return Failed(st, done);
    from = 0;
    if (s.transfer_seq != seq) continue;  // aborted, replaced or failed while on the bus
    if (!s.card->Read(s.start + s.moved, data.subspan(done, n))) {
      s.FailTransfer(true);
      return Failed(UsbStatus::Stall, done);
    }
    s.moved += n;
    done += n;
    if (s.moved == s.length) {
      s.mode = Transfer::None;
      ++s.transfer_seq;
      s.cv.notify_all();
      return finish(done);
    }
  }
  return finish(done);
}

UsbResult DockModel::InterruptIn(uint8_t endpoint, std::span<uint8_t> data, uint32_t timeout_ms, CallGuard guard) {
  if (endpoint != EP_INTERRUPT) return Failed(UsbStatus::InvalidParam);
  State& s = *s_;
  const auto deadline = DeadlineAfter(timeout_ms);
  std::unique_lock lock(s.m);
  const auto call = s.Begin(3, guard);
  if (auto gone = s.Gone(call)) return Failed(*gone);
  if (s.configuration == 0) return Failed(UsbStatus::Io);
  const auto st = s.Wait(lock, call, deadline, [&] { return s.report.has_value() || s.halted[3]; });
  if (st != UsbStatus::Ok) return Failed(st);
  if (s.halted[3]) return Stalled();
  const auto report = *s.report;
  s.report.reset();
  const size_t n = std::min(data.size(), report.size());
  std::copy_n(report.begin(), n, data.begin());
  return n < report.size() ? Failed(UsbStatus::Overflow, n) : Done(n);
}

void DockModel::Cancel(uint8_t endpoint) {
  const auto slot = EndpointSlot(endpoint);
  if (!slot) return;
  std::lock_guard lock(s_->m);
  ++s_->cancel_epoch[*slot];
  s_->cv.notify_all();
}

uint64_t DockModel::CancelEpoch(uint8_t endpoint) const {
  const auto slot = EndpointSlot(endpoint);
  if (!slot) return 0;
  std::lock_guard lock(s_->m);
  return s_->cancel_epoch[*slot];
}

void DockModel::ClearHalt(uint8_t endpoint) {
  const auto slot = EndpointSlot(endpoint);
  if (!slot) return;
  std::lock_guard lock(s_->m);
  s_->halted[*slot] = false;
  s_->cv.notify_all();
}

std::vector<uint8_t> DockModel::DeviceDescriptor() const {
  std::vector<uint8_t> d(18);
  d[0] = 18;
  d[1] = USB_DT_DEVICE;
  zolaria::StoreLe16(d, 2, 0x0110);  // USB 1.1, full speed
  d[4] = 0;                          // class given by the interface
  d[5] = 0;
  d[6] = 0;
  d[7] = 64;  // control endpoint packet size
  zolaria::StoreLe16(d, 8, s_->identity.vendor);
  zolaria::StoreLe16(d, 10, s_->identity.product);
  zolaria::StoreLe16(d, 12, 0x0100);  // device release
  d[14] = 1;                          // manufacturer string
  d[15] = 2;                          // product string
  d[16] = 0;                          // no serial number
  d[17] = 1;                          // one configuration
  return d;
}

std::vector<uint8_t> DockModel::ConfigDescriptor() const {
  std::vector<uint8_t> d = {
      // configuration 1: one interface, bus powered, 100 mA
      9, USB_DT_CONFIG, 0, 0, 1, 1, 0, 0x80, 50,
      // interface 0: vendor specific, three endpoints, named by string 3
      9, USB_DT_INTERFACE, kDockInterface, 0, 3, 0xFF, 0x00, 0xFF, kInterfaceNameString,
      // bulk OUT 0x01 and bulk IN 0x82, 64-byte packets
      7, USB_DT_ENDPOINT, EP_BULK_OUT, 0x02, 64, 0, 0,
      7, USB_DT_ENDPOINT, EP_BULK_IN, 0x02, 64, 0, 0,
      // interrupt IN 0x83: 4-byte reports, polled every 10 ms
      7, USB_DT_ENDPOINT, EP_INTERRUPT, 0x03, 4, 0, 10,
  };
  zolaria::StoreLe16(d, 2, static_cast<uint16_t>(d.size()));
  return d;
}

std::optional<std::vector<uint8_t>> DockModel::StringDescriptor(uint8_t index, uint16_t language) const {
  if (index == 0) return std::vector<uint8_t>{4, USB_DT_STRING, 0x09, 0x04};
  if (language != USB_LANG_EN_US) return std::nullopt;
  switch (index) {
    case 1: return StringOf(kManufacturer);
    case 2: return StringOf(kProduct);
    case kInterfaceNameString: return StringOf(kInterfaceName);
    default: return std::nullopt;
  }
}

void DockModel::InsertWatch() {
  std::lock_guard lock(s_->m);
  s_->InsertWatch();
}

void DockModel::RemoveWatch() {
  std::lock_guard lock(s_->m);
  s_->RemoveWatch(Clock::now());
}

void DockModel::Unplug() {
  {
    std::lock_guard lock(s_->m);
    if (!s_->plugged) return;
    s_->plugged = false;
    ++s_->plug_gen;
    s_->MakeFresh();
    s_->notices.push_back(false);
    s_->cv.notify_all();
  }
  s_->card->Sync();
  s_->TellListeners();
}

void DockModel::Replug() {
  {
    std::lock_guard lock(s_->m);
    if (s_->plugged) return;
    s_->plugged = true;
    ++s_->plug_gen;
    s_->MakeFresh();
    s_->notices.push_back(true);
    s_->cv.notify_all();
  }
  s_->TellListeners();
}

bool DockModel::plugged() const {
  std::lock_guard lock(s_->m);
  return s_->plugged;
}

uint64_t DockModel::plug_generation() const {
  std::lock_guard lock(s_->m);
  return s_->plug_gen;
}

void DockModel::SetSpeed(BusSpeed speed) {
  std::lock_guard lock(s_->m);
  s_->settings.speed = speed;
}

void DockModel::SetConnectDelay(uint32_t ms) {
  std::lock_guard lock(s_->m);
  s_->settings.connect_delay_ms = ms;
}

void DockModel::SetFaults(const DockFaults& faults) {
  std::lock_guard lock(s_->m);
  s_->settings.faults = faults;
  s_->stall_armed = faults.stall_endpoint.has_value();
}

DockFaults DockModel::faults() const {
  std::lock_guard lock(s_->m);
  return s_->settings.faults;
}

uint64_t DockModel::AddPlugListener(PlugListener listener) {
  std::lock_guard lock(s_->listeners_m);
  const uint64_t id = s_->next_listener++;
  s_->listeners.emplace(id, std::move(listener));
  return id;
}

void DockModel::RemovePlugListener(uint64_t id) {
  std::lock_guard lock(s_->listeners_m);
  s_->listeners.erase(id);
}

WatchStatus DockModel::Status() const {
  std::lock_guard lock(s_->m);
  const auto now = Clock::now();
  s_->Advance(now);
  return s_->StatusNow(now);
}

DockSettings DockModel::settings() const {
  std::lock_guard lock(s_->m);
  return s_->settings;
}

CardImage& DockModel::card() { return *s_->card; }

std::shared_ptr<CardImage> DockModel::card_image() const { return s_->card; }

}  // namespace dock::emulator
