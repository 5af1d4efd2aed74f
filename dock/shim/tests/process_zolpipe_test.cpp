// The process's zolpipe takes its bus from ZOLARIA_DOCK at its first use.
#include <gtest/gtest.h>

#include <cstdlib>

#include "dock/emulator/card_image.hpp"
#include "dock/shim/process_zolpipe.hpp"
#include "dock/shim/tests/shim_test_support.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/device_calls.hpp"
#include "platform/last_error.hpp"
#include "testing/environment.hpp"

using namespace dock::shim;

TEST(ProcessZolpipeTest, OneInstanceOverTheConfiguredDock) {
  dock::shim::testing::ScratchFolder folder;
  const std::string image = (folder.path() / "card.img").string();
  ASSERT_TRUE(dock::emulator::CardImage::Create(image, 1u << 20).image);
  zolaria::testing::SetEnv("ZOLARIA_DOCK", ("emulator:" + image + ",speed=instant").c_str());
  zolaria::testing::SetEnv("ZOLPIPE_LOG_DIR", folder.path());
  Zolpipe& pipe = ProcessZolpipe();
  EXPECT_EQ(&pipe, &ProcessZolpipe());
  EXPECT_EQ(pipe.log().file(), folder.path() / "zolpipe.log");
  EXPECT_EQ(pipe.DevicePaths(), std::vector<std::string>{"\\\\.\\ZOLPIPE"});
  auto channel = pipe.Open("\\\\.\\ZOLPIPE\\0");
  ASSERT_NE(channel, nullptr) << platform::GetLastError();
  EXPECT_TRUE(channel->Close());

  // The same dock through the platform's device calls, as the card library opens it.
  const platform::DeviceHandle handle = platform::CreateFileA("\\\\.\\zolpipe\\0");
  ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE) << platform::GetLastError();
  EXPECT_EQ(platform::CreateFileA("\\\\.\\ZOLPIPE\\0"), handle) << "a second open gives the same channel";
  uint8_t out[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  uint32_t returned = 0;
  EXPECT_TRUE(platform::DeviceIoControl(handle, dock::IOCTL_DOCK_GET_ALT_SETTING, out, out, &returned));
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(out[0], 0);
  EXPECT_FALSE(platform::DeviceIoControl(handle, dock::IOCTL_DOCK_GET_DEVICE_DESCRIPTOR, {}, out, &returned));
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_INVALID_FUNCTION);
  EXPECT_TRUE(platform::CloseHandle(handle));
  EXPECT_EQ(platform::CreateFileA("\\\\.\\ZOLPIPX"), platform::INVALID_HANDLE_VALUE);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
  zolaria::testing::UnsetEnv("ZOLARIA_DOCK");
  zolaria::testing::UnsetEnv("ZOLPIPE_LOG_DIR");
}
