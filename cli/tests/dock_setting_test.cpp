// --dock names the dock for the whole process: a transport the process loads, reached the way the
// card library reaches it (CreateFileA on zolpipe's path), serves the dock the command line named
// even where ZOLARIA_DOCK names another; and one transport, the one the run names, answers.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_registry.hpp"
#include "cli/tests/run_zolaria.hpp"
#include "dock/emulator/card_image.hpp"
#include "dock/interface/request_codes.hpp"
#include "dock/interface/records.hpp"
#include "platform/device_calls.hpp"
#include "platform/device_discovery.hpp"
#include "platform/last_error.hpp"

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
  ::setenv("ZOLARIA_DOCK", ("emulator:" + (folder / "missing.img")).c_str(), 1);
  ::setenv("ZOLPIPE_LOG_DIR", folder.path().c_str(), 1);
  std::ostringstream out, err;
  EXPECT_EQ(cli::RunCommandLine({"--dock", "emulator:" + image + ",speed=instant", "testdock", "cid"}, out, err),
            cli::kExitOk)
      << err.str();
  EXPECT_EQ(out.str(), expected.str());
  ::unsetenv("ZOLARIA_DOCK");
  ::unsetenv("ZOLPIPE_LOG_DIR");
}

// Prints the dock paths the card library's discovery finds while the command runs.
int RunListedPaths(cli::CommandContext& ctx) {
  const auto list = platform::SetupDiGetClassDevsA(dock::GUID_DOCK_INTERFACE,
                                                   platform::DIGCF_PRESENT | platform::DIGCF_DEVICEINTERFACE);
  for (uint32_t i = 0;; ++i) {
    platform::DeviceInterfaceData data;
    if (!platform::SetupDiEnumDeviceInterfaces(list, dock::GUID_DOCK_INTERFACE, i, &data)) break;
    uint32_t required = 0;
    platform::SetupDiGetDeviceInterfaceDetailA(list, &data, {}, &required);
    std::vector<uint8_t> detail(required);
    detail[0] = 5;
    if (!platform::SetupDiGetDeviceInterfaceDetailA(list, &data, detail, &required)) break;
    ctx.out << reinterpret_cast<const char*>(detail.data() + platform::kInterfaceDetailPathOffset) << "\n";
  }
  platform::SetupDiDestroyDeviceInfoList(list);
  return cli::kExitOk;
}
const cli::CommandRegistrar kPathsCommand({"testdock paths", "testdock paths", "",
                                           [](cli::CommandOptions&) { return cli::CommandRun(RunListedPaths); }});

// The transport half of the setting: the command line, else ZOLARIA_TRANSPORT, decides which one
// transport the run's discovery lists; a name that is none of ours is said, not taken for zolpipe.
TEST(DockSettingTest, OneTransportListsTheDockAsTheRunNamesIt) {
  cli::testing::TempFolder folder;
  const std::string image = folder / "card.img";
  ASSERT_TRUE(dock::emulator::CardImage::Create(image, 1u << 20).image);
  ::setenv("ZOLARIA_DOCK", ("emulator:" + image + ",speed=instant").c_str(), 1);
  ::setenv("ZOLPIPE_LOG_DIR", folder.path().c_str(), 1);
  struct Case {
    const char* variable;                 // ZOLARIA_TRANSPORT, or unset
    std::vector<std::string> transport;   // on the command line
    const char* listed;
  } cases[] = {
      {nullptr, {}, "\\\\.\\ZOLPIPE\n"},
      {"zoldock", {}, "\\\\?\\USB#"},
      {"zoldock", {"--transport", "zolpipe"}, "\\\\.\\ZOLPIPE\n"},
  };
  for (const auto& c : cases) {
    if (c.variable != nullptr) ::setenv("ZOLARIA_TRANSPORT", c.variable, 1);
    else ::unsetenv("ZOLARIA_TRANSPORT");
    std::vector<std::string> argv = c.transport;
    argv.insert(argv.end(), {"testdock", "paths"});
    std::ostringstream out, err;
    EXPECT_EQ(cli::RunCommandLine(argv, out, err), cli::kExitOk) << err.str();
    EXPECT_EQ(out.str().rfind(c.listed, 0), 0u) << (c.variable ? c.variable : "unset") << ": " << out.str();
    EXPECT_EQ(out.str().find('\n'), out.str().size() - 1) << "one dock, one path: " << out.str();
  }
  ::setenv("ZOLARIA_TRANSPORT", "serial", 1);
  std::ostringstream out, err;
  EXPECT_EQ(cli::RunCommandLine({"testdock", "paths"}, out, err), cli::kExitUsage);
  EXPECT_NE(err.str().find("unknown transport \"serial\""), std::string::npos) << err.str();
  EXPECT_EQ(out.str(), "");
  ::unsetenv("ZOLARIA_TRANSPORT");
  ::unsetenv("ZOLARIA_DOCK");
  ::unsetenv("ZOLPIPE_LOG_DIR");
}

}  // namespace
