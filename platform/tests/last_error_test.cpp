#include "platform/last_error.hpp"

#include <gtest/gtest.h>

#include <thread>

TEST(LastErrorTest, IsKeptPerThread) {
  platform::SetLastError(platform::ERROR_WRITE_PROTECT);
  uint32_t seen_elsewhere = 99;
  std::thread([&] { seen_elsewhere = platform::GetLastError(); }).join();
  EXPECT_EQ(seen_elsewhere, platform::ERROR_SUCCESS);
  EXPECT_EQ(platform::GetLastError(), 19u);
  EXPECT_STREQ(platform::ErrorName(122), "ERROR_INSUFFICIENT_BUFFER");
  EXPECT_STREQ(platform::ErrorName(4242), "error 4242");
}
