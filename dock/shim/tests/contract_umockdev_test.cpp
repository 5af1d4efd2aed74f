// The device contract on zolpipe through libusb, with umockdev's device files answered by the
// emulated dock's model.
#include "dock/shim/tests/shim_rigs.hpp"

#include <algorithm>

#include "dock/emulator/card_image.hpp"
#include "dock/interface/request_codes.hpp"
#include "dock/shim/tests/shim_test_support.hpp"
#include "dock/shim/zolpipe.hpp"
#include "dock/testing/dock_model_function.hpp"
#include "dock/testing/umockdev_usb.hpp"
#include "dock/usb/libusb_bus.hpp"
#include "platform/last_error.hpp"

namespace dock::contract {
INSTANTIATE_TEST_SUITE_P(Zolpipe, DeviceContract,
                         ::testing::Values(RigKind{"LibusbUnderUmockdev", &shim::testing::MakeUmockdevShimRig, &kZolpipeAnswers}),
                         RigKindName);
}  // namespace dock::contract

namespace dock::shim::testing {

// Two programs, each with its own zolpipe and libusb, on one dock: the second is told no dock
// can be opened (its log says why) and the first's channel goes on answering.
TEST(ZolpipeOnAClaimedDock, TheSecondProgramIsRefusedAndTheFirstKeepsWorking) {
  ScratchFolder folder;
  auto card = emulator::CardImage::Create((folder.path() / "card.img").string(), 1 << 20);
  ASSERT_TRUE(card.image) << card.error;
  emulator::DockSettings settings;
  // Instant speed and no connect delay keep emulated timing out of the test.
  settings.speed = emulator::BusSpeed::Instant;
  settings.connect_delay_ms = 0;
  // The testbed and the test share this model, so the CID read over USB can later be compared with
  // the card's own.
  auto model = std::make_shared<emulator::DockModel>(card.image, settings);
  dock::testing::UmockdevUsb testbed(dock::testing::DockModelFunction(model));
  ASSERT_TRUE(testbed.ok()) << testbed.error();
  // Each program gets its own log folder, so the refusal can be looked for in the second one's log
  // alone, and its own libusb bus, so the two meet only at the dock. The identity comes from the
  // model so that both look for the emulated dock.
  auto pipe_for = [&](const char* name) {
    std::filesystem::create_directories(folder.path() / name);
    ZolpipeOptions options;
    options.log_folder = folder.path() / name;
    options.identity = model->settings().identity;
    return std::make_unique<Zolpipe>(usb::OpenLibusbBus(), options);
  };
  auto first = pipe_for("first");
  auto second = pipe_for("second");
  const std::string path = std::string(kZolpipePath) + kUnitSuffix;

  auto channel = first->Open(path);
  ASSERT_NE(channel, nullptr);
  // Cleared first, so the code checked below can only come from the refused open.
  platform::SetLastError(platform::ERROR_SUCCESS);
  EXPECT_EQ(second->Open(path), nullptr);
  // The caller sees only a missing file, as if no dock were there; the in-use flag and the log's
  // code 32 carry the real reason.
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(second->last_open_refused_as_in_use());
  EXPECT_FALSE(first->last_open_refused_as_in_use());
  const auto log = LogMessages(second->log().file());
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& line) {
    return line.find("CreateFile(") == 0 && line.ends_with(") failed 32");
  })) << "the log names the sharing violation";

  std::array<uint8_t, 16> cid{};
  uint32_t returned = 0;
  // Asked after the refusal, to show that the second program's attempt did not disturb the first
  // one's claim. All sixteen bytes must match the card.
  ASSERT_TRUE(channel->DeviceIoControl(IOCTL_DOCK_GET_CID, {}, cid, &returned));
  EXPECT_EQ(returned, cid.size());
  EXPECT_EQ(cid, model->card().cid());

  // The close has to come before the second program's open, since it gives up the claim. The open
  // that then succeeds also resets the in-use flag left by the earlier refusal.
  ASSERT_TRUE(channel->Close());
  auto after = second->Open(path);
  ASSERT_NE(after, nullptr) << "the dock is the second program's once the first closed it";
  EXPECT_FALSE(second->last_open_refused_as_in_use());
  EXPECT_TRUE(after->DeviceIoControl(IOCTL_DOCK_GET_CID, {}, cid, &returned));
  after->Close();
}

}  // namespace dock::shim::testing
