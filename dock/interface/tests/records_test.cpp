#include "dock/interface/records.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "dock/interface/dock_protocol.hpp"
#include "dock/interface/request_codes.hpp"

using namespace dock;

TEST(RecordsTest, TransferConditionBytes) {
  const auto cond = TransferCondition::ForRange(0x2200, 8192);
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 0x00, 0x22, 0, 0, 0x00, 0x42, 0, 0, 0x00, 0x20, 0, 0};
  const auto bytes = cond.Encode();
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
  EXPECT_EQ(TransferCondition::Decode(bytes), cond);
  EXPECT_FALSE(TransferCondition::Decode(std::span(bytes).first(15)).has_value());
}

TEST(RecordsTest, WatchStatusBitsAsOneValue) {
  const uint8_t raw[4] = {0x03, 0x03, 0x01, 0x7F};
  const auto status = WatchStatus::Decode(raw);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->present());
  EXPECT_TRUE(status->connected());
  EXPECT_TRUE(status->ready());
  EXPECT_TRUE(status->failed());
  EXPECT_EQ(status->value(), 0x7F010303u);
  EXPECT_TRUE((status->value() >> 16) & 1u);
  EXPECT_FALSE(WatchStatus::Decode(std::span(raw, 3)).has_value());
}

TEST(RecordsTest, EventSetIsFourLittleEndianHandles) {
  DockEventSet set;
  set.events = {0x11223344, 1, 2, 0xFFFFFFFF};
  const auto bytes = set.Encode();
  EXPECT_EQ(bytes[0], 0x44);
  EXPECT_EQ(bytes[3], 0x11);
  EXPECT_EQ(bytes[4], 1);
  EXPECT_EQ(bytes[15], 0xFF);
  EXPECT_EQ(DockEventSet::Decode(bytes), set);
}

TEST(RecordsTest, RequestCodesAndVendorForms) {
  uint32_t defined = 0;
  for (uint32_t f = 0; f < 130; ++f) {
    const uint32_t code = DockRequestCode(f);
    EXPECT_EQ(IsDockRequestCode(code), DockRequestName(code) != nullptr) << f;
    defined += IsDockRequestCode(code) ? 1 : 0;
  }
  EXPECT_EQ(defined, 17u);
  EXPECT_FALSE(IsDockRequestCode(0x220006));

  EXPECT_EQ(VendorSetup(DOCK_REQ_GET_STATUS), (SetupPacket{0xC1, 4, 0, 0, 4}));
  EXPECT_EQ(VendorSetup(DOCK_REQ_ABORT, 1), (SetupPacket{0x41, 3, 1, 0, 0}));
  EXPECT_EQ(VendorSetup(DOCK_REQ_WRITE_CONDITION), (SetupPacket{0x41, 0, 0, 0, 16}));
  EXPECT_EQ(VendorSetup(DOCK_REQ_CONNECT), (SetupPacket{0xC1, 11, 0, 0, 1}));
  for (int r : {5, 6, 7, 8, 13, 255}) EXPECT_FALSE(FindVendorRequest(static_cast<uint8_t>(r))) << r;
  const auto setup = StringDescriptorSetup(3, 128).Encode();
  EXPECT_EQ(std::vector<uint8_t>(setup.begin(), setup.end()),
            (std::vector<uint8_t>{0x80, 6, 0x03, 0x03, 0x09, 0x04, 128, 0}));
}
