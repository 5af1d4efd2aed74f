// "zolaria --dock usb dock probe" for real: the program runs libusb against umockdev's device
// files, which this test answers with the emulated dock's model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cli/tests/run_zolaria.hpp"
#include "dock/emulator/card_image.hpp"
#include "dock/emulator/dock_model.hpp"
#include "dock/emulator/mmc_registers.hpp"
#include "dock/testing/dock_model_function.hpp"
#include "dock/testing/umockdev_usb.hpp"
#include "dock/usb/libusb_bus.hpp"

using cli::testing::RunZolaria;

// The dock model and the testbed live in this process while zolaria runs as a child, so both stay
// in scope until the last command has ended. Three commands share them: a plain probe, a probe
// that connects, and a probe of a bus position with no dock.
TEST(ProbeUnderUmockdevTest, ProbeOverUsbSeesTheDockThroughLibusb) {
  ASSERT_TRUE(dock::testing::UnderUmockdev()) << "run this program under umockdev-wrapper (ctest does)";
  cli::testing::TempFolder folder;
  // 4u << 20 is 4 * 1,048,576 = 4,194,304 bytes, the capacity the probe must report below.
  auto card = dock::emulator::CardImage::Create((folder.path() / "card.img").string(), 4u << 20);
  ASSERT_TRUE(card.image) << card.error;
  dock::emulator::DockSettings settings;
  settings.speed = dock::emulator::BusSpeed::Instant;
  auto model = std::make_shared<dock::emulator::DockModel>(card.image, settings);
  dock::testing::UmockdevUsb testbed(dock::testing::DockModelFunction(model));
  ASSERT_TRUE(testbed.ok()) << testbed.error();

  // The empty values unset both dock variables in the child, so a setting in the developer's own
  // shell cannot change which dock is looked for.
  const std::map<std::string, std::string> env{
      {"ZOLPIPE_LOG_DIR", folder.path().string()}, {"ZOLARIA_DOCK", ""}, {"ZOLARIA_DOCK_ID", ""}};
  const auto run = RunZolaria({"--dock", "usb", "dock", "probe", "--json"}, env);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("\"usb_device\":\"/dev/bus/usb/001/002#vid_1209&pid_7a10#1-1\""), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"watch_present\":true"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"cid\":\"" + dock::emulator::RegisterHex(card.image->cid()) + "\""), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"capacity\":4194304"), std::string::npos) << run.out;
  EXPECT_GT(testbed.urbs_submitted(), 0u) << "the answers came over the emulated device files";

  // The card connection over libusb, through the connection dialog and the status monitor.
  const auto connect = RunZolaria({"--dock", "usb", "dock", "probe", "--connect", "--json"}, env);
  ASSERT_EQ(connect.exit_code, 0) << connect.err;
  EXPECT_NE(connect.out.find("\"connected\":true"), std::string::npos) << connect.out << connect.err;

  // A bus position that holds no dock is not taken for one.
  const auto elsewhere = RunZolaria({"--dock", "usb:1-4", "dock", "probe"}, env);
  // The probe above reported the dock at 1-1, so a search limited to 1-4 has to come back empty
  // and end with 1.
  EXPECT_EQ(elsewhere.exit_code, 1) << elsewhere.err;
  EXPECT_NE(elsewhere.err.find("no dock found"), std::string::npos) << elsewhere.err;
}

// A second program on a real dock this test holds (its interface claimed through libusb): the
// command is told the watch is in use, changes nothing, and works once the dock is let go.
TEST(ProbeUnderUmockdevTest, ACommandOnADockAnotherProgramHoldsIsToldItIsInUse) {
  ASSERT_TRUE(dock::testing::UnderUmockdev()) << "run this program under umockdev-wrapper (ctest does)";
  cli::testing::TempFolder folder;
  auto card = dock::emulator::CardImage::Create((folder.path() / "card.img").string(), 4u << 20);
  ASSERT_TRUE(card.image) << card.error;
  dock::emulator::DockSettings settings;
  settings.speed = dock::emulator::BusSpeed::Instant;
  auto model = std::make_shared<dock::emulator::DockModel>(card.image, settings);
  dock::testing::UmockdevUsb testbed(dock::testing::DockModelFunction(model));
  ASSERT_TRUE(testbed.ok()) << testbed.error();
  auto bus = dock::usb::OpenLibusbBus();
  ASSERT_NE(bus, nullptr);
  // The IDs come from the model's own settings, so the search follows them if they change. Exactly
  // one match is required because found[0] is opened next.
  const auto found = dock::usb::FindDevices(*bus, model->settings().identity.vendor, model->settings().identity.product);
  ASSERT_EQ(found.size(), 1u);
  auto held = bus->Open(found[0]);
  ASSERT_NE(held, nullptr);

  // The first 65,536 bytes are compared before and after the refused command. This range includes
  // the generation ID at byte 72, which the song tests read back.
  std::vector<uint8_t> before(64 * 1024);
  ASSERT_TRUE(model->card().Read(0, before));
  // This test formats the card, which also makes a record file, so ZOLARIA_HOME is pointed at the
  // temporary folder as well.
  const std::map<std::string, std::string> env{{"ZOLPIPE_LOG_DIR", folder.path().string()},
                                               {"ZOLARIA_DOCK", ""},
                                               {"ZOLARIA_DOCK_ID", ""},
                                               {"ZOLARIA_HOME", folder.path().string()}};
  // --yes answers the format question in advance, so the command cannot fail for want of an answer
  // and the claimed interface is what stops it.
  const auto refused = RunZolaria({"--dock", "usb", "--yes", "format"}, env);
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("the watch is in use by another program (it holds the dock's USB interface)"),
            std::string::npos)
      << refused.err;
  std::vector<uint8_t> after(before.size());
  ASSERT_TRUE(model->card().Read(0, after));
  EXPECT_EQ(after, before) << "the refused command wrote nothing";

  // The handle must go before the next run. That run repeats the refused command with the same
  // arguments and environment, so its success shows the hold alone caused the refusal.
  held.reset();
  const auto taken = RunZolaria({"--dock", "usb", "--yes", "format"}, env);
  EXPECT_EQ(taken.exit_code, 0) << taken.err;
}
