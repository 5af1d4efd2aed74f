/*
 * Decides what the transfers do next and leaves the sending to the caller. Write and Read move
 * bytes through a ring queue and may ask for a start when nothing is pending; their completions
 * then update the queue and the marks. A transmit completion can ask for the next chunk, while
 * after a receive completion it takes another Read. CompleteReport keeps no state: it takes the
 * machine in and hands the resulting one back.
 */
#include "dock/driver/transfers.hpp"

#include <algorithm>

namespace dock::driver {

using kernel::USBD_STATUS;

void MarkFailure(USBD_STATUS status, bool& stall, PipeMarks& marks) {
  if (kernel::IsStall(status)) stall = true;
  if (kernel::IsNotResponding(status)) marks.not_responding = true;
}

TransmitChain::WriteResult TransmitChain::Write(RingQueue& queue, std::span<const uint8_t> data) {
  WriteResult result;
  result.stored = queue.Put(data);
  if (!pending_ && result.stored > 0) {
    pending_ = true;
    // Sized from the whole queue, not from what was just stored, because bytes left by a stopped
    // chain go out first: 1536 left plus 100 new gives a chunk of 512.
    chunk_ = std::min(queue.count(), kTransmitChunk);
    result.start = chunk_;
  }
  return result;
}

size_t TransmitChain::PeekChunk(const RingQueue& queue, std::span<uint8_t> chunk) const {
  return queue.Peek(chunk.first(std::min(chunk.size(), chunk_)));
}

TransmitChain::Completion TransmitChain::Complete(RingQueue& queue, size_t transferred, USBD_STATUS status,
                                                  bool aborting, PipeMarks& marks) {
  Completion c;
  if (!kernel::USBD_SUCCESS(status)) {
    MarkFailure(status, marks.stall_out, marks);
    transferred = chunk_;
  }
  c.dropped = queue.Drop(transferred);
  // A mark set by an earlier failure stops the chain too, even if this chunk succeeded; unsent
  // bytes stay queued.
  if (queue.count() == 0 || aborting || marks.stall_out || marks.not_responding) {
    pending_ = false;
    c.next = Next::Signal;
    return c;
  }
  chunk_ = std::min(queue.count(), kTransmitChunk);
  c.next = Next::SendNext;
  c.chunk = chunk_;
  return c;
}

ReceiveTransfer::ReadResult ReceiveTransfer::Read(RingQueue& queue, std::span<uint8_t> out) {
  ReadResult result;
  result.taken = queue.Take(out);
  if (result.taken < out.size() && !pending_) {
    pending_ = true;
    length_ = std::min(out.size(), kReceiveTransferMax);
    result.start = length_;
    result.buffer_size = std::max(length_, kReceiveBufferMin);
  }
  return result;
}

void ReceiveTransfer::Complete(RingQueue& queue, std::span<const uint8_t> received, USBD_STATUS status,
                               PipeMarks& marks) {
  if (!kernel::USBD_SUCCESS(status)) MarkFailure(status, marks.stall_in, marks);
  queue.Put(received);
  // Cleared on failure as well, so a later Read can start a new transfer.
  pending_ = false;
}

ReportOutcome CompleteReport(const DockMachine& machine, bool registered, USBD_STATUS status,
                             std::span<const uint8_t> received, bool cancelled, PipeMarks& marks) {
  ReportOutcome out{machine, std::nullopt, false, false};
  if (!kernel::USBD_SUCCESS(status)) {
    if (kernel::IsStall(status)) marks.stall_report = true;
    // The machine goes back unchanged and resubmit stays false.
    return out;
  }
  if (!received.empty() && registered) {
    const DockStep step = ApplyDockReport(machine, received[0], DockTransport::Driver);
    out.machine = step.after;
    out.event = step.event;
    out.wake_status_waiter = step.wake_status_waiter;
  }
  out.resubmit = !cancelled;
  return out;
}

}  // namespace dock::driver
