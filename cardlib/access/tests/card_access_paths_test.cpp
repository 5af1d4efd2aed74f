// The main paths of the card access layer on every bus the rig has: zolpipe over the emulated
// dock in process, and zolpipe through libusb under umockdev.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "cardlib/access/card_access.hpp"
#include "cardlib/testing/dock_rig.hpp"
#include "cardlib/testing/rig_buses.hpp"
#include "dock/interface/dock_protocol.hpp"
#include "platform/last_error.hpp"

namespace cardlib {
namespace {

using testing::DockRig;

class CardAccessPaths : public ::testing::TestWithParam<testing::RigBus> {
 protected:
  void SetUp() override {
    testing::RigOptions options;
    options.bus = GetParam();
    rig_ = std::make_unique<DockRig>(options);
    ASSERT_TRUE(rig_->ok()) << rig_->error();
  }
  std::unique_ptr<DockRig> rig_;
};

TEST_P(CardAccessPaths, OpenNamesTheInterfaceAndReadsTheRegisters) {
  DeviceState& state = rig_->state();
  ASSERT_TRUE(OpenDevice(state)) << platform::GetLastError();
  ReadInterfaceList(state);
  InterfaceRecord record{};
  FillInterfaceRecord(state, record);
  EXPECT_STREQ(record.interface_name, "Zolaria Dock Interface");
  EXPECT_EQ(record.interface_protocol, 0xFFu);
  std::array<uint8_t, 16> cid{};
  ASSERT_TRUE(ReadCID(state, cid));
  EXPECT_TRUE(std::equal(cid.begin(), cid.end(), rig_->model().card().cid().begin()));
  EXPECT_EQ(ReadCardCapacity(state), 4u << 20);
}

TEST_P(CardAccessPaths, DirectoryRangesAndASong) {
  ASSERT_TRUE(testing::OpenConnected(*rig_));
  DeviceState& state = rig_->state();
  std::vector<uint8_t> index(8192);
  for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<uint8_t>(i ^ (i >> 8));
  ASSERT_TRUE(WriteCardRange(state, 0x200, index, nullptr));
  std::vector<uint8_t> back(8192);
  ASSERT_TRUE(ReadCardRange(state, 0x200, back, nullptr));
  EXPECT_EQ(back, index);

  const auto song = testing::MakeSong(rig_->folder(), "song.mp3", 5000, 128);
  rig_->ClearWire();
  SongDownloadDialog dialog;
  ASSERT_TRUE(WriteSongData(state, 0x4200, song.record, dialog)) << state.transfer_status.load();
  EXPECT_EQ(rig_->BulkOutSizes(), (std::vector<size_t>{2048, 2048, 1024}));
  const auto card = rig_->CardBytes(0x4200, 5000);
  EXPECT_TRUE(std::equal(song.audio.begin(), song.audio.end(), card.begin()));
}

TEST_P(CardAccessPaths, CancelAbortsTheSong) {
  ASSERT_TRUE(testing::OpenConnected(*rig_));
  const auto song = testing::MakeSong(rig_->folder(), "long.mp3", 40000);
  SongDownloadDialog dialog;
  int writes = 0;
  rig_->SetBulkHook([&](bool write, size_t, uint32_t*) -> std::optional<bool> {
    if (write && ++writes == 3) dialog.cancel_flag = 1;
    return std::nullopt;
  });
  EXPECT_FALSE(WriteSongData(rig_->state(), 0x4200, song.record, dialog));
  EXPECT_EQ(rig_->state().transfer_status.load(), kTransferOk);
  EXPECT_EQ(rig_->BulkOutSizes().size(), 3u);
  EXPECT_EQ(rig_->Vendor(dock::DOCK_REQ_ABORT).size(), 1u);
  // The dock takes the next range as usual.
  rig_->SetBulkHook(nullptr);
  std::vector<uint8_t> header(512, 0x42);
  EXPECT_TRUE(WriteCardRange(rig_->state(), 0, header, nullptr));
  EXPECT_EQ(rig_->CardBytes(0, 512), header);
}

INSTANTIATE_TEST_SUITE_P(Buses, CardAccessPaths, ::testing::ValuesIn(testing::RigBuses()), testing::RigBusName);

}  // namespace
}  // namespace cardlib
