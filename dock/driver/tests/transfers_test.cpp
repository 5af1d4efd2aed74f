/*
 * Exercises the transmit, receive and report bookkeeping with no USB behind it. Each test plays
 * the caller: it queues or reads bytes, looks at the start request in the result, then hands back
 * a made-up completion with a chosen status and length. The queue holds the bytes between those
 * calls, while the chain or receive object remembers whether a transfer is in flight. PipeMarks is
 * passed by reference and keeps what earlier completions set, so the order of calls within a test
 * matters.
 */
#include "dock/driver/transfers.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "dock/interface/records.hpp"

namespace dock::driver {
namespace {

using namespace kernel;

TEST(TransmitChain, AWriteStartsOneChunkOfAtMost512AndTheChainRunsUntilTheQueueIsEmpty) {
  RingQueue q(kTransmitQueueSize);
  TransmitChain chain;
  PipeMarks marks;
  std::vector<uint8_t> data(10000, 7);
  auto w = chain.Write(q, data);
  EXPECT_EQ(w.stored, 8192u) << "what fits of 10000 bytes";
  ASSERT_TRUE(w.start.has_value());
  EXPECT_EQ(*w.start, 512u);
  auto again = chain.Write(q, data);
  EXPECT_EQ(again.stored, 0u);
  EXPECT_FALSE(again.start.has_value()) << "one chunk in flight";
  // Write already started the first chunk, so counting begins at 1. The 8192 stored bytes make 16
  // chunks of 512: 15 completions ask for another and the sixteenth signals.
  size_t chunks = 1;
  for (;;) {
    const auto c = chain.Complete(q, chain.chunk_length(), USBD_STATUS_SUCCESS, false, marks);
    if (c.next == TransmitChain::Next::Signal) break;
    EXPECT_LE(c.chunk, 512u);
    ++chunks;
  }
  EXPECT_EQ(chunks, 16u);
  EXPECT_EQ(q.count(), 0u);
  EXPECT_FALSE(chain.pending());
  EXPECT_EQ(marks, PipeMarks{});
}

TEST(TransmitChain, AShortChunkLeavesTheRestQueuedAndTheChunkPeeksWithoutConsuming) {
  RingQueue q(kTransmitQueueSize);
  TransmitChain chain;
  PipeMarks marks;
  std::vector<uint8_t> data(600);
  // Values follow the position modulo 256, so the first byte of a chunk shows where in the data it
  // begins.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  chain.Write(q, data);
  std::vector<uint8_t> chunk(512);
  EXPECT_EQ(chain.PeekChunk(q, chunk), 512u);
  EXPECT_EQ(q.count(), 600u);
  // Only 100 of the 512 bytes went out, so 500 of the 600 stay queued and the next chunk is
  // min(500, 512).
  auto c = chain.Complete(q, 100, USBD_STATUS_SUCCESS, false, marks);
  EXPECT_EQ(c.dropped, 100u);
  ASSERT_EQ(c.next, TransmitChain::Next::SendNext);
  EXPECT_EQ(c.chunk, 500u);
  EXPECT_EQ(chain.PeekChunk(q, chunk), 500u);
  EXPECT_EQ(chunk[0], 100) << "the next chunk starts where the dock stopped";
}

TEST(TransmitChain, FailuresMarkThePipeCountTheChunkAsSentAndStopTheChain) {
  struct Case {
    const char* what;
    USBD_STATUS status;
    bool aborting;
    PipeMarks marks;
  };
  // The marks are listed as stall_in, stall_out, stall_report, not_responding. The second case
  // clears the halt bit of the stall status but keeps it an error, and it must still count as a
  // stall. A cancel leaves no mark, so there the abort flag alone ends the chain.
  const Case cases[] = {
      {"stall", USBD_STATUS_STALL_PID, false, {false, true, false, false}},
      {"stall without the halt bit", (USBD_STATUS_STALL_PID & ~USBD_STATUS_HALTED) | USBD_STATUS_ERROR, false,
       {false, true, false, false}},
      {"not responding", USBD_STATUS_DEV_NOT_RESPONDING, false, {false, false, false, true}},
      {"cancelled by an abort", USBD_STATUS_CANCELED, true, {}},
  };
  for (const auto& k : cases) {
    RingQueue q(kTransmitQueueSize);
    TransmitChain chain;
    PipeMarks marks;
    // 2048 bytes are four chunks, so 1536 remain after the failed one and the Signal cannot come
    // from an empty queue.
    chain.Write(q, std::vector<uint8_t>(2048));
    const auto c = chain.Complete(q, 0, k.status, k.aborting, marks);
    EXPECT_EQ(c.dropped, 512u) << k.what;
    EXPECT_EQ(c.next, TransmitChain::Next::Signal) << k.what;
    EXPECT_EQ(marks, k.marks) << k.what;
    EXPECT_FALSE(chain.pending()) << k.what;
  }
}

TEST(ReceiveTransfer, AReadTakesWhatIsQueuedAndStartsOneTransferWhenItGotTooLittle) {
  RingQueue q(kReceiveQueueSize);
  ReceiveTransfer receive;
  PipeMarks marks;
  std::vector<uint8_t> out(8192);
  auto r = receive.Read(q, out);
  EXPECT_EQ(r.taken, 0u);
  ASSERT_TRUE(r.start.has_value());
  EXPECT_EQ(*r.start, 4096u) << "at most 4096 bytes";
  EXPECT_FALSE(receive.Read(q, out).start.has_value()) << "one receive transfer at a time";
  std::vector<uint8_t> arrived(3000, 9);
  receive.Complete(q, arrived, USBD_STATUS_SUCCESS, marks);
  EXPECT_FALSE(receive.pending());
  std::vector<uint8_t> small(100);
  // 3000 bytes are queued here, so a read of 100 is filled completely and has no reason to start a
  // transfer.
  r = receive.Read(q, small);
  EXPECT_EQ(r.taken, 100u);
  EXPECT_FALSE(r.start.has_value()) << "enough was queued";
  std::vector<uint8_t> tiny_read(3000);
  // The 2900 left fall 100 short. The transfer asks for the full 3000 of the request, not for the
  // missing 100.
  r = receive.Read(q, tiny_read);
  EXPECT_EQ(r.taken, 2900u);
  ASSERT_TRUE(r.start.has_value());
  EXPECT_EQ(*r.start, 3000u);
  std::vector<uint8_t> one(1);
  receive.Complete(q, {}, USBD_STATUS_SUCCESS, marks);
  r = receive.Read(q, one);
  EXPECT_EQ(*r.start, 1u);
  EXPECT_GE(r.buffer_size, 512u) << "a buffer of at least 512 bytes for a short request";
}

TEST(ReceiveTransfer, FailuresMarkTheInPipe) {
  RingQueue q(kReceiveQueueSize);
  ReceiveTransfer receive;
  PipeMarks marks;
  std::vector<uint8_t> out(512);
  receive.Read(q, out);
  receive.Complete(q, {}, USBD_STATUS_STALL_PID, marks);
  EXPECT_TRUE(marks.stall_in);
  EXPECT_FALSE(marks.stall_out);
  receive.Read(q, out);
  receive.Complete(q, {}, USBD_STATUS_DEV_NOT_RESPONDING, marks);
  EXPECT_TRUE(marks.not_responding);
}

TEST(ReportTransfer, ReportsRunTheMachineOnlyOnceRegisteredAndFailuresEndThePolling) {
  const DockMachine idle{DockState::NoWatch};
  PipeMarks marks;
  const std::vector<uint8_t> present{WATCH_PRESENT, 0, 0, 0};
  auto dropped = CompleteReport(idle, false, USBD_STATUS_SUCCESS, present, false, marks);
  EXPECT_EQ(dropped.machine, idle) << "reports before registration are dropped";
  EXPECT_FALSE(dropped.event.has_value());
  EXPECT_TRUE(dropped.resubmit);

  auto attached = CompleteReport(idle, true, USBD_STATUS_SUCCESS, present, false, marks);
  EXPECT_EQ(attached.machine.state, DockState::WatchPresent);
  EXPECT_EQ(attached.event, DOCK_EVENT_WATCH_ATTACHED);
  EXPECT_TRUE(attached.resubmit);

  // One byte is enough, since only the first byte of a report is looked at.
  const std::vector<uint8_t> both{WATCH_PRESENT | WATCH_CONNECTED};
  auto connected = CompleteReport(idle, true, USBD_STATUS_SUCCESS, both, false, marks);
  EXPECT_EQ(connected.machine.state, DockState::Connected);
  EXPECT_EQ(connected.event, DOCK_EVENT_CONNECTED) << "only the last rule's event";

  const DockMachine writing{DockState::WriteAnnounced, true, true};
  const std::vector<uint8_t> none{0};
  auto removed = CompleteReport(writing, true, USBD_STATUS_SUCCESS, none, false, marks);
  EXPECT_EQ(removed.event, DOCK_EVENT_WATCH_REMOVED);
  EXPECT_TRUE(removed.wake_status_waiter);

  auto empty = CompleteReport(attached.machine, true, USBD_STATUS_SUCCESS, {}, false, marks);
  EXPECT_FALSE(empty.event.has_value()) << "a report of no bytes is ignored";
  EXPECT_TRUE(empty.resubmit);

  // Cancelling stops only the resubmission; the report itself still goes through the machine.
  auto cancelled = CompleteReport(idle, true, USBD_STATUS_SUCCESS, present, true, marks);
  EXPECT_FALSE(cancelled.resubmit);

  auto stalled = CompleteReport(idle, true, USBD_STATUS_STALL_PID, present, false, marks);
  EXPECT_FALSE(stalled.resubmit) << "a failed transfer is not submitted again";
  EXPECT_FALSE(stalled.event.has_value());
  EXPECT_TRUE(marks.stall_report);
}

}  // namespace
}  // namespace dock::driver
