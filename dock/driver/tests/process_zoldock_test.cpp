// The process's zoldock as a program reaches it: through the platform's device interface
// discovery and device calls, over the bus ZOLARIA_DOCK names, when ZOLARIA_TRANSPORT names it.
// One test per program: the process's zoldock comes up once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "dock/driver/tests/listed_dock_paths.hpp"
#include "dock/driver/zoldock.hpp"
#include "dock/emulator/card_image.hpp"
#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/device_calls.hpp"
#include "platform/device_discovery.hpp"
#include "platform/last_error.hpp"
#include "testing/environment.hpp"
#include "testing/temp_folder.hpp"

namespace dock::driver {
namespace {

TEST(ProcessZolDock, ListedAndOpenedThroughThePlatformsCalls) {
  zolaria::testing::TempFolder folder;
  const std::string image = folder / "card.img";
  auto card = emulator::CardImage::Create(image, 1u << 20);
  ASSERT_TRUE(card.image);
  zolaria::testing::SetEnv("ZOLARIA_DOCK", ("emulator:" + image + ",speed=instant").c_str());
  zolaria::testing::SetEnv("ZOLPIPE_LOG_DIR", folder.path());
  zolaria::testing::SetEnv("ZOLARIA_TRANSPORT", "zoldock");

  const auto listed = ListedDockPaths();
  std::vector<std::string> ours;
  std::copy_if(listed.begin(), listed.end(), std::back_inserter(ours), IsZolDockPath);
  ASSERT_EQ(ours.size(), 1u) << "one dock, one interface instance";
  EXPECT_EQ(listed, ours) << "zolpipe lists nothing while the run names zoldock";
  EXPECT_EQ(ours, ProcessZolDock().DevicePaths());

  const auto handle = platform::CreateFileA(ours[0] + kUnitSuffix);
  ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE) << platform::GetLastError();
  std::array<uint8_t, 16> none{}, cid{};
  uint32_t n = 0;
  ASSERT_TRUE(platform::DeviceIoControl(handle, IOCTL_DOCK_GET_CID, none, cid, &n));
  EXPECT_EQ(n, 16u);
  EXPECT_EQ(cid, card.image->cid());
  // The device's own name opens it too.
  const auto by_link = platform::CreateFileA("\\\\.\\USBIPORT0");
  ASSERT_NE(by_link, platform::INVALID_HANDLE_VALUE);
  EXPECT_TRUE(platform::CloseHandle(by_link));
  EXPECT_TRUE(platform::CloseHandle(handle));

  zolaria::testing::SetEnv("ZOLARIA_TRANSPORT", "zolpipe");
  const auto after = ListedDockPaths();
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), IsZolDockPath)) << "another transport's run lists none";
  EXPECT_EQ(after, std::vector<std::string>{"\\\\.\\ZOLPIPE"}) << "zolpipe answers again";
}

}  // namespace
}  // namespace dock::driver
