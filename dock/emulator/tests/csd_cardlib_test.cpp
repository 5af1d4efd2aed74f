// The card library reads back the capacity that the emulated card's CSD states.
#include <gtest/gtest.h>

#include "cardlib/layout/card_registers.hpp"
#include "dock/emulator/mmc_registers.hpp"

namespace dock::emulator {
namespace {

TEST(CsdCardLibraryTest, CardLibraryReadsEverySizeBack) {
  for (uint64_t size : {uint64_t{0x4800}, uint64_t{1} << 20, kDefaultCardSize, uint64_t{10240000},
                        (uint64_t{128} << 20) + (64 << 10), uint64_t{1} << 30, uint64_t{3} << 30, uint64_t{4095} << 20}) {
    const auto fields = CapacityFieldsFor(size);
    ASSERT_TRUE(fields) << size;
    EXPECT_EQ(cardlib::DecodeCsdCapacity(MakeCsd(*fields)), size);
  }
}

}  // namespace
}  // namespace dock::emulator
