#include "platform/event.hpp"

#include <gtest/gtest.h>

#include <thread>

using platform::Event;
using platform::WaitForAny;

TEST(EventTest, ManualResetStaysSetAutoResetIsConsumed) {
  auto manual = Event::Create(true, false);
  auto automatic = Event::Create(false, false);
  manual->Set();
  automatic->Set();
  EXPECT_TRUE(manual->Wait(0));
  EXPECT_TRUE(manual->Wait(0));
  EXPECT_TRUE(automatic->Wait(0));
  EXPECT_FALSE(automatic->Wait(0));
  manual->Reset();
  EXPECT_FALSE(manual->Wait(0));
}

TEST(EventTest, WaitForAnyReportsLowestSignalled) {
  auto a = Event::Create(true, false), b = Event::Create(true, false), c = Event::Create(false, false);
  Event* set[] = {a.get(), b.get(), c.get()};
  EXPECT_FALSE(WaitForAny(set, 10).has_value());
  c->Set();
  b->Set();
  EXPECT_EQ(WaitForAny(set, 0), 1u);
  b->Reset();
  EXPECT_EQ(WaitForAny(set, 0), 2u);
  EXPECT_FALSE(WaitForAny(set, 0).has_value()) << "auto-reset event must have been consumed";
}

TEST(EventTest, WaitWakesWhenAnotherThreadSets) {
  auto a = Event::Create(true, false), b = Event::Create(true, false);
  Event* set[] = {a.get(), b.get()};
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    b->Set();
  });
  EXPECT_EQ(WaitForAny(set, 5000), 1u);
  setter.join();
}

TEST(EventTest, HandlesFindLiveEventsOnly) {
  auto a = Event::Create(true, false);
  const auto handle = a->handle();
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(platform::FindEvent(handle), a);
  EXPECT_EQ(platform::FindEvent(0), nullptr);
  a.reset();
  EXPECT_EQ(platform::FindEvent(handle), nullptr);
}
