// The process clock: real by default, replaceable by a scripted clock whose time moves only by
// the test's advances and by sleeps, from whatever thread.
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace platform;

// The tick count is allowed one millisecond of slack, while the steady clock must show the full
// 20.
TEST(ClockTest, RealClockIsTheDefaultAndSleepsForReal) {
  ASSERT_FALSE(CurrentClock()->scripted());
  const auto began = std::chrono::steady_clock::now();
  const uint64_t before = TickCount64();
  Sleep(20);
  EXPECT_GE(TickCount64() - before, 19u);
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(20));
}

TEST(ClockTest, ScriptedClockMovesBySleepsAndAdvancesOnlyAndGoesAwayWithItsScope) {
  auto clock = std::make_shared<ScriptedClock>(1000);
  {
    ScopedClock use(clock);
    EXPECT_EQ(TickCount64(), 1000u);
    const auto began = std::chrono::steady_clock::now();
    // From 1000, ten sleeps of 500 and one of 20000 lead to 26000; the advance by 300 then gives
    // 26300.
    for (int attempt = 0; attempt < 10; ++attempt) Sleep(500);
    Sleep(20000);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(2)) << "25 virtual seconds, no real ones";
    EXPECT_EQ(TickCount64(), 26000u);
    clock->Advance(300);
    clock->AdvanceTo(100);  // earlier: nothing
    EXPECT_EQ(TickCount64(), 26300u);
    clock->AdvanceTo(30000);
    EXPECT_EQ(TickCount(), 30000u);
    // The list holds one entry for each Sleep call, in call order, with the length asked for.
    std::vector<uint32_t> expected(10, 500);
    expected.push_back(20000);
    EXPECT_EQ(clock->sleeps(), expected) << "advances are not sleeps";
  }
  EXPECT_FALSE(CurrentClock()->scripted());
  EXPECT_GT(TickCount64(), 30000u) << "the real clock is back";
}

// 0xFFFFFFF0 plus 0x20 is 0x100000010. The 64-bit count keeps all of it and the 32-bit count only
// the low part, 0x10; unsigned subtraction still gives 0x20, so code that compares differences
// keeps working.
TEST(ClockTest, TickCountWrapsAtThirtyTwoBits) {
  auto clock = std::make_shared<ScriptedClock>(0xFFFFFFF0ull);
  ScopedClock use(clock);
  EXPECT_EQ(TickCount(), 0xFFFFFFF0u);
  Sleep(0x20);
  EXPECT_EQ(TickCount(), 0x10u);
  EXPECT_EQ(TickCount64(), 0x100000010ull);
  EXPECT_EQ(static_cast<uint32_t>(TickCount() - 0xFFFFFFF0u), 0x20u) << "differences survive the wrap";
}

// Each thread sleeps 250 times for 10, 20, 30 or 40 ms, 25000 in all. A lost update would make the
// sum or the list of 1000 entries too small; the order of entries depends on scheduling, so only
// their number is checked.
TEST(ClockTest, SleepsOfManyThreadsAddUpWhateverTheirInterleaving) {
  auto clock = std::make_shared<ScriptedClock>();
  ScopedClock use(clock);
  std::vector<std::thread> threads;
  for (uint32_t t = 1; t <= 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 250; ++i) Sleep(t * 10);
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(TickCount64(), 250u * (10 + 20 + 30 + 40));
  EXPECT_EQ(clock->sleeps().size(), 1000u);
}

// The count goes to 1 when the scope starts, 2 with the advance, 3 with the sleep and 4 when the
// scope ends. AdvanceTo(1) adds nothing because the clock already stands at 10.
TEST(ClockTest, WatchersHearEveryMoveUntilUnwatched) {
  auto clock = std::make_shared<ScriptedClock>();
  // Atomic because a watcher may be called on the thread that moves the clock, as with the sleep
  // below.
  std::atomic<int> heard{0};
  const ClockWatchId id = WatchClock([&] { ++heard; });
  {
    ScopedClock use(clock);  // putting a clock in place is a move
    EXPECT_EQ(heard.load(), 1);
    clock->Advance(5);
    std::thread([] { Sleep(5); }).join();
    clock->AdvanceTo(1);  // not a move
    EXPECT_EQ(heard.load(), 3);
  }
  EXPECT_EQ(heard.load(), 4);
  // The watcher refers to the local `heard`, so it must be removed before the test returns.
  UnwatchClock(id);
  clock->Advance(5);
  EXPECT_EQ(heard.load(), 4);
}
