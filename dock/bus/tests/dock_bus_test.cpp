#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "dock/bus/dock_bus.hpp"
#include "dock/emulator/card_image.hpp"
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
    ::unsetenv("ZOLARIA_DOCK");
  }
};

TEST_F(DockSettingTest, TheCommandLineWinsOverTheEnvironment) {
  EXPECT_EQ(DockSetting(), "");
  ::setenv("ZOLARIA_DOCK", "usb:1-2", 1);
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
  ::setenv("ZOLARIA_DOCK", "serial", 1);
  EXPECT_NE(OpenProcessDockBus().error.find("unknown dock \"serial\""), std::string::npos);

  SetDockSetting("emulator:" + image + ",speed=instant");
  const DockBus named = OpenProcessDockBus();
  ASSERT_NE(named.bus, nullptr) << named.error;
  ASSERT_NE(named.model, nullptr);
  EXPECT_EQ(named.description, "emulated dock on " + image);

  SetDockSetting("");
  ::unsetenv("ZOLARIA_DOCK");
  const DockBus plain = OpenProcessDockBus();
  EXPECT_EQ(plain.model, nullptr);
  EXPECT_EQ(plain.description, "libusb") << "no setting at all is the real USB bus";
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
