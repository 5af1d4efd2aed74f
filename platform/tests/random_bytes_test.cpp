#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

#include "platform/random_bytes.hpp"

namespace platform {
namespace {

TEST(SystemRandomBytesTest, FillsEveryByteAndDrawsDifferentValuesEachTime) {
  std::set<std::array<uint8_t, 16>> seen;
  for (int k = 0; k < 50; ++k) {
    std::array<uint8_t, 16> bytes{};
    ASSERT_TRUE(SystemRandomBytes(bytes));
    seen.insert(bytes);
  }
  EXPECT_EQ(seen.size(), 50u);
  // A long request is filled to its end, not only its first part.
  std::array<uint8_t, 4096> large{};
  ASSERT_TRUE(SystemRandomBytes(large));
  size_t zero_tail = 0;
  for (size_t k = large.size() - 64; k < large.size(); ++k) zero_tail += large[k] == 0 ? 1 : 0;
  EXPECT_LT(zero_tail, 16u);
  EXPECT_TRUE(SystemRandomBytes({}));
}

}  // namespace
}  // namespace platform
