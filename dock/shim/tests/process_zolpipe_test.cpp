// The process's zolpipe takes its bus from ZOLARIA_DOCK at its first use.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dock/emulator/card_image.hpp"
#include "dock/shim/dock_bus_setting.hpp"
#include "dock/shim/tests/shim_test_support.hpp"
#include "platform/last_error.hpp"

using namespace dock::shim;

TEST(ProcessZolpipeTest, OneInstanceOverTheConfiguredDock) {
  dock::shim::testing::ScratchFolder folder;
  const std::string image = (folder.path() / "card.img").string();
  ASSERT_TRUE(dock::emulator::CardImage::Create(image, 1u << 20).image);
  ::setenv("ZOLARIA_DOCK", ("emulator:" + image + ",speed=instant").c_str(), 1);
  ::setenv("ZOLPIPE_LOG_DIR", folder.path().c_str(), 1);
  Zolpipe& pipe = ProcessZolpipe();
  EXPECT_EQ(&pipe, &ProcessZolpipe());
  EXPECT_EQ(pipe.log().file(), folder.path() / "zolpipe.log");
  EXPECT_EQ(pipe.DevicePaths(), std::vector<std::string>{"\\\\.\\ZOLPIPE"});
  auto channel = pipe.Open("\\\\.\\ZOLPIPE\\0");
  ASSERT_NE(channel, nullptr) << platform::GetLastError();
  EXPECT_TRUE(channel->Close());
  ::unsetenv("ZOLARIA_DOCK");
  ::unsetenv("ZOLPIPE_LOG_DIR");
}

TEST(DockBusSettingTest, NamesTheBusOrSaysWhyNot) {
  EXPECT_NE(OpenDockBus("usb").bus, nullptr) << "libusb starts even without a USB bus";
  EXPECT_EQ(OpenDockBus("usb:1-2.3").port_path, "1-2.3");
  const DockBus bad = OpenDockBus("serial");
  EXPECT_EQ(bad.bus, nullptr);
  EXPECT_NE(bad.error.find("unknown dock"), std::string::npos);
  const DockBus missing = OpenDockBus("emulator:/nonexistent/card.img");
  EXPECT_EQ(missing.bus, nullptr);
  EXPECT_FALSE(missing.error.empty());
}
