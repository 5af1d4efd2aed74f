#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "dock/bus/dock_bus.hpp"
#include "dock/emulator/card_image.hpp"
#include "dock/emulator/control_file.hpp"
#include "dock/interface/records.hpp"
#include "platform/device_notification.hpp"
#include "platform/scripted_messages.hpp"
#include "testing/environment.hpp"
#include "testing/temp_folder.hpp"

using namespace dock::bus;

namespace {

// Each case starts and ends with neither the command line nor the environment naming a dock.
class DockSettingTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    SetDockSetting("");
    zolaria::testing::UnsetEnv("ZOLARIA_DOCK");
  }
};

TEST_F(DockSettingTest, TheCommandLineWinsOverTheEnvironment) {
  EXPECT_EQ(DockSetting(), "");
  zolaria::testing::SetEnv("ZOLARIA_DOCK", "usb:1-2");
  EXPECT_EQ(DockSetting(), "usb:1-2");
  SetDockSetting("emulator:/tmp/card.img");
  EXPECT_EQ(DockSetting(), "emulator:/tmp/card.img");
  // Every thread of the process, and every library in it, sees the one setting.
  std::string seen;
  std::thread([&seen] { seen = DockSetting(); }).join();
  EXPECT_EQ(seen, "emulator:/tmp/card.img");
  SetDockSetting("");
  EXPECT_EQ(DockSetting(), "usb:1-2") << "an empty setting hands the choice back to ZOLARIA_DOCK";
}

TEST_F(DockSettingTest, TheProcessBusIsTheOneTheSettingNames) {
  zolaria::testing::TempFolder folder;
  const std::string image = folder / "card.img";
  ASSERT_TRUE(dock::emulator::CardImage::Create(image, 1u << 20).image);
  zolaria::testing::SetEnv("ZOLARIA_DOCK", "serial");
  EXPECT_NE(OpenProcessDockBus().error.find("unknown dock \"serial\""), std::string::npos);

  SetDockSetting("emulator:" + image + ",speed=instant");
  const DockBus named = OpenProcessDockBus();
  ASSERT_NE(named.bus, nullptr) << named.error;
  ASSERT_NE(named.model, nullptr);
  EXPECT_EQ(named.description, "emulated dock on " + image);

  SetDockSetting("");
  zolaria::testing::UnsetEnv("ZOLARIA_DOCK");
  const DockBus plain = OpenProcessDockBus();
  EXPECT_EQ(plain.model, nullptr);
  EXPECT_EQ(plain.description, "libusb") << "no setting at all is the real USB bus";
}

// The plug control of a running emulated dock reaches a window waiting for docks: the owner's
// unplug and replug through the control file come as removal and arrival, in that order, and
// only while the process's bus is held.
TEST_F(DockSettingTest, ThePlugControlTellsTheWindowsOfDockChanges) {
  zolaria::testing::TempFolder folder;
  const std::string image = folder / "card.img";
  ASSERT_TRUE(dock::emulator::CardImage::Create(image, 1u << 20).image);
  platform::ScriptedMessageLoop script;
  script.pump().set_stall_limit(std::chrono::milliseconds(3000));
  platform::RecordingWindow window;
  const auto notification = platform::RegisterDeviceNotification(window.handle(), dock::GUID_DOCK_INTERFACE);
  const auto events = [&] {
    std::vector<uint32_t> seen;
    for (const auto& m : window.received(platform::WM_DEVICECHANGE)) seen.push_back(m.wparam);
    return seen;
  };

  SetDockSetting("emulator:" + image + ",speed=instant");
  auto bus = std::make_unique<DockBus>(OpenProcessDockBus());
  ASSERT_NE(bus->bus, nullptr) << bus->error;
  ASSERT_NE(bus->arrivals, nullptr);
  EXPECT_TRUE(platform::DeviceChangesTold(dock::GUID_DOCK_INTERFACE));

  std::string error;
  ASSERT_TRUE(dock::emulator::SendDockAction(image, dock::emulator::DockAction::Unplug, &error)) << error;
  ASSERT_TRUE(dock::emulator::SendDockAction(image, dock::emulator::DockAction::Replug, &error)) << error;
  ASSERT_TRUE(script.RunUntil([&] { return events().size() >= 2; })) << "no notice within the stall limit";
  EXPECT_EQ(events(), (std::vector<uint32_t>{platform::DBT_DEVICEREMOVECOMPLETE, platform::DBT_DEVICEARRIVAL}));
  EXPECT_TRUE(bus->model->plugged()) << "the arrival is told once the dock is back";

  // A watch taken out is no change of the dock.
  ASSERT_TRUE(dock::emulator::SendDockAction(image, dock::emulator::DockAction::WatchOut, &error)) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  script.DeliverPending();
  EXPECT_EQ(events().size(), 2u);

  bus.reset();
  EXPECT_FALSE(platform::DeviceChangesTold(dock::GUID_DOCK_INTERFACE));
  platform::UnregisterDeviceNotification(notification);
}

TEST(DockBusTest, NamesTheBusOrSaysWhyNot) {
  EXPECT_NE(OpenDockBus("usb").bus, nullptr) << "libusb starts even without a USB bus";
  EXPECT_EQ(OpenDockBus("usb:1-2.3").port_path, "1-2.3");
  const DockBus bad = OpenDockBus("serial");
  EXPECT_EQ(bad.bus, nullptr);
  EXPECT_NE(bad.error.find("unknown dock"), std::string::npos);
  const DockBus missing = OpenDockBus("emulator:/nonexistent/card.img");
  EXPECT_EQ(missing.bus, nullptr);
  EXPECT_FALSE(missing.error.empty());
}

}  // namespace
