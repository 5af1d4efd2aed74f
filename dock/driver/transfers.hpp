#pragma once
// The bookkeeping of the driver's three transfers, kept apart from the USB calls so that each
// rule can be tested alone. Every member runs under the device's spin lock; the caller sends
// what a result asks for after releasing it.
//  - transmit chain: bulk OUT chunks of at most 512 bytes peeked from the transmit queue, one in
//    flight, each dropped from the queue when it completes;
//  - receive transfer: one bulk IN transfer of at most 4096 bytes started by a read that found
//    too little queued, its data put into the receive queue for the next reads;
//  - report transfer: the 4-byte interrupt transfer kept pending, whose reports run the dock
//    state machine once events are registered.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dock/driver/kernel/nt_status.hpp"
#include "dock/driver/ring_queue.hpp"
#include "dock/interface/dock_state.hpp"

namespace dock::driver {

inline constexpr size_t kTransmitChunk = 512;
inline constexpr size_t kReceiveTransferMax = 4096;
inline constexpr size_t kReceiveBufferMin = 512;
inline constexpr size_t kReportSize = 4;

// What failed transfers have left marked on the pipes; cleared by a pipe reset or a close.
struct PipeMarks {
  bool stall_in = false;
  bool stall_out = false;
  bool stall_report = false;
  bool not_responding = false;
  bool operator==(const PipeMarks&) const = default;
};

class TransmitChain {
 public:
  struct WriteResult {
    size_t stored = 0;
    std::optional<size_t> start;  // the chain is to be started with this chunk length
  };
  // Stores what fits of `data` and starts the chain when none is pending and something was stored.
  WriteResult Write(RingQueue& queue, std::span<const uint8_t> data);

  enum class Next { SendNext, Signal };
  struct Completion {
    size_t dropped = 0;
    Next next = Next::Signal;
    size_t chunk = 0;  // the next chunk's length for SendNext
  };
  // A chunk came back: a failure records its mark and counts the whole chunk as sent. The chain
  // goes on while bytes are queued and nothing (abort, stall, dock not responding) stops it.
  Completion Complete(RingQueue& queue, size_t transferred, kernel::USBD_STATUS status, bool aborting,
                      PipeMarks& marks);
  // The chunk to send now (the bytes stay queued until the chunk completes).
  size_t PeekChunk(const RingQueue& queue, std::span<uint8_t> chunk) const;
  // The pending chunk is abandoned (its channel was closed under it).
  void Forget() { pending_ = false; }

  bool pending() const { return pending_; }
  size_t chunk_length() const { return chunk_; }

 private:
  bool pending_ = false;
  size_t chunk_ = 0;
};

class ReceiveTransfer {
 public:
  struct ReadResult {
    size_t taken = 0;
    std::optional<size_t> start;  // a transfer of this length is to be started
    size_t buffer_size = 0;       // into a buffer of this size
  };
  ReadResult Read(RingQueue& queue, std::span<uint8_t> out);
  // The transfer came back; its bytes go into the queue.
  void Complete(RingQueue& queue, std::span<const uint8_t> received, kernel::USBD_STATUS status, PipeMarks& marks);
  void Forget() { pending_ = false; }
  bool pending() const { return pending_; }
  size_t length() const { return length_; }

 private:
  bool pending_ = false;
  size_t length_ = 0;
};

struct ReportOutcome {
  DockMachine machine;
  std::optional<int> event;         // the slot to set
  bool wake_status_waiter = false;  // the watch left
  bool resubmit = false;
};
// One completed report transfer. Reports before registration are read and dropped; a failed
// transfer is not submitted again.
ReportOutcome CompleteReport(const DockMachine& machine, bool registered, kernel::USBD_STATUS status,
                             std::span<const uint8_t> received, bool cancelled, PipeMarks& marks);

// Marks a failed bulk transfer leaves: a stall on its pipe, or the dock not responding.
void MarkFailure(kernel::USBD_STATUS status, bool& stall, PipeMarks& marks);

}  // namespace dock::driver
