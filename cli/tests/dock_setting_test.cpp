// --dock names the dock for the whole process: a transport the process loads, reached the way the
// card library reaches it (CreateFileA on zolpipe's path), serves the dock the command line named
// even where ZOLARIA_DOCK names another.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <sstream>

#include "cli/command_registry.hpp"
#include "cli/tests/run_zolaria.hpp"
#include "dock/emulator/card_image.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/device_calls.hpp"
#include "platform/last_error.hpp"
#include "testing/environment.hpp"

namespace {

// Prints the card's CID as the process's zolpipe reports it.
int RunCidThroughDeviceCalls(cli::CommandContext& ctx) {
  const platform::DeviceHandle handle = platform::CreateFileA("\\\\.\\ZOLPIPE\\0");
  if (handle == platform::INVALID_HANDLE_VALUE) {
    ctx.err << "open failed: " << platform::ErrorName(platform::GetLastError()) << "\n";
    return cli::kExitFailure;
  }
  std::array<uint8_t, 16> cid{};
  uint32_t returned = 0;
  const bool ok = platform::DeviceIoControl(handle, dock::IOCTL_DOCK_GET_CID, {}, cid, &returned);
  platform::CloseHandle(handle);
  if (!ok || returned != cid.size()) return cli::kExitFailure;
  for (const uint8_t byte : cid) ctx.out << static_cast<int>(byte) << ' ';
  return cli::kExitOk;
}
const cli::CommandRegistrar kCidCommand({"testdock cid", "testdock cid", "",
                                         [](cli::CommandOptions&) { return cli::CommandRun(RunCidThroughDeviceCalls); }});

TEST(DockSettingTest, TheDockOnTheCommandLineIsTheOneTheLoadedTransportServes) {
  cli::testing::TempFolder folder;
  const std::string image = folder / "card.img";
  const auto created = dock::emulator::CardImage::Create(image, 1u << 20);
  ASSERT_TRUE(created.image) << created.error;
  std::ostringstream expected;
  for (const uint8_t byte : created.image->cid()) expected << static_cast<int>(byte) << ' ';

  // Were the command line's choice lost, zolpipe would take this missing image and fail.
  zolaria::testing::SetEnv("ZOLARIA_DOCK", ("emulator:" + (folder / "missing.img")).c_str());
  zolaria::testing::SetEnv("ZOLPIPE_LOG_DIR", folder.path());
  std::ostringstream out, err;
  EXPECT_EQ(cli::RunCommandLine({"--dock", "emulator:" + image + ",speed=instant", "testdock", "cid"}, out, err),
            cli::kExitOk)
      << err.str();
  EXPECT_EQ(out.str(), expected.str());
  zolaria::testing::UnsetEnv("ZOLARIA_DOCK");
  zolaria::testing::UnsetEnv("ZOLPIPE_LOG_DIR");
}

}  // namespace
