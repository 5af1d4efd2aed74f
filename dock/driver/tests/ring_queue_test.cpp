/*
 * Checks the byte queue's promises: Put stores as much as fits and returns that number, Take and
 * Peek copy the oldest bytes first, and Drop and Take free room. Queues of 8 bytes make the wrap
 * easy to follow by hand, and a long run at full size compares the whole stream.
 */
#include "dock/driver/ring_queue.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace dock::driver {
namespace {

std::vector<uint8_t> Counting(size_t n, uint8_t from = 0) {
  std::vector<uint8_t> v(n);
  std::iota(v.begin(), v.end(), from);
  return v;
}

TEST(RingQueue, PutStoresWhatFitsAndTakeGivesItBackInOrder) {
  RingQueue q(8);
  const auto data = Counting(11, 1);
  EXPECT_EQ(q.Put(data), 8u) << "the excess is not stored";
  EXPECT_EQ(q.count(), 8u);
  EXPECT_EQ(q.Put(data), 0u) << "a full queue takes nothing";
  std::vector<uint8_t> out(5);
  EXPECT_EQ(q.Take(out), 5u);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  std::vector<uint8_t> rest(10, 0xEE);
  EXPECT_EQ(q.Take(rest), 3u);
  EXPECT_EQ((std::vector<uint8_t>(rest.begin(), rest.begin() + 3)), (std::vector<uint8_t>{6, 7, 8}));
  EXPECT_EQ(rest[3], 0xEE) << "nothing written past what was taken";
  EXPECT_EQ(q.count(), 0u);
}

TEST(RingQueue, PeekLeavesTheBytesAndDropConsumesThemAcrossTheWrap) {
  RingQueue q(8);
  q.Put(Counting(6));
  std::vector<uint8_t> skip(5);
  q.Take(skip);            // read position 5
  // The write position is 6, so 10 and 11 fill places 6 and 7 and 12 to 15 go to places 0 to 3.
  // With the 5 left over, 7 bytes are queued.
  q.Put(Counting(6, 10));  // 10..15 wrap past the end
  ASSERT_EQ(q.count(), 7u);
  std::vector<uint8_t> peeked(7);
  EXPECT_EQ(q.Peek(peeked), 7u);
  EXPECT_EQ(peeked, (std::vector<uint8_t>{5, 10, 11, 12, 13, 14, 15}));
  EXPECT_EQ(q.count(), 7u) << "peek consumes nothing";
  // Takes away 5, 10, 11 and 12, crossing the end of the storage.
  EXPECT_EQ(q.Drop(4), 4u);
  std::vector<uint8_t> out(8);
  EXPECT_EQ(q.Take(out), 3u);
  EXPECT_EQ((std::vector<uint8_t>(out.begin(), out.begin() + 3)), (std::vector<uint8_t>{13, 14, 15}));
  EXPECT_EQ(q.Drop(3), 0u) << "drop stops at what is queued";
}

TEST(RingQueue, ManyRoundsThroughTheWrapKeepEveryByte) {
  RingQueue q(kTransmitQueueSize);
  std::vector<uint8_t> sent, got;
  uint8_t next = 0;
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> piece(700 + round * 13 % 900);
    for (auto& b : piece) b = next++;
    const size_t stored = q.Put(piece);
    sent.insert(sent.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(stored));
    // Bytes that did not fit are made again in the next round: with 700 offered and 650 stored,
    // next steps back by 50, so the stream has no gap.
    next = static_cast<uint8_t>(next - (piece.size() - stored));
    std::vector<uint8_t> out(512 + round % 3 * 300);
    const size_t taken = q.Take(out);
    got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  // Empties what the rounds left behind, since sent also holds bytes that are still queued.
  std::vector<uint8_t> out(kTransmitQueueSize);
  got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(q.Take(out)));
  EXPECT_EQ(got, sent);
}

}  // namespace
}  // namespace dock::driver
