// The process's dock service: the setting read in one place, one device provider and one
// discovery provider for the transport it names, the bus opened at first use, and a new service
// in place of the old one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "dock/bus/dock_bus.hpp"
#include "dock/bus/dock_service.hpp"
#include "dock/driver/tests/listed_dock_paths.hpp"
#include "dock/driver/zoldock.hpp"
#include "dock/emulator/card_image.hpp"
#include "dock/emulator/control_file.hpp"
#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"
#include "dock/shim/zolpipe.hpp"
#include "platform/device_calls.hpp"
#include "platform/device_notification.hpp"
#include "platform/last_error.hpp"
#include "platform/scripted_messages.hpp"
#include "testing/environment.hpp"
#include "testing/temp_folder.hpp"

using namespace dock::bus;
using dock::driver::ListedDockPaths;

namespace {

// Each case starts and ends with no service and no dock named by the environment.
class DockServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }
  void TearDown() override { Clear(); }
  static void Clear() {
    StopDockService();
    zolaria::testing::UnsetEnv("ZOLARIA_DOCK");
    zolaria::testing::UnsetEnv("ZOLARIA_TRANSPORT");
  }
  std::string Image() {
    const std::string image = folder_ / "card.img";
    card_ = dock::emulator::CardImage::Create(image, 1u << 20).image;
    return image;
  }
  zolaria::testing::TempFolder folder_;
  std::shared_ptr<dock::emulator::CardImage> card_;
};

TEST_F(DockServiceTest, WhatTheRunNamesWinsOverTheEnvironmentThenTheDefaults) {
  struct Case {
    DockChoice named;
    const char* dock_variable;
    const char* transport_variable;
    DockChoice resolved;
  } cases[] = {
      {{"", ""}, nullptr, nullptr, {"usb", "zolpipe"}},
      {{"", ""}, "usb:1-2", "zoldock", {"usb:1-2", "zoldock"}},
      {{"emulator:/tmp/card.img", ""}, "usb:1-2", "zoldock", {"emulator:/tmp/card.img", "zoldock"}},
      {{"", "zolpipe"}, "usb:1-2", "zoldock", {"usb:1-2", "zolpipe"}},
      {{"", ""}, "", "", {"usb", "zolpipe"}},
  };
  for (const auto& c : cases) {
    Clear();
    if (c.dock_variable != nullptr) zolaria::testing::SetEnv("ZOLARIA_DOCK", c.dock_variable);
    if (c.transport_variable != nullptr) zolaria::testing::SetEnv("ZOLARIA_TRANSPORT", c.transport_variable);
    const DockChoice got = ResolveDockChoice(c.named);
    EXPECT_EQ(got.dock, c.resolved.dock) << c.named.dock << " / " << (c.dock_variable ? c.dock_variable : "unset");
    EXPECT_EQ(got.transport, c.resolved.transport) << c.named.transport;
  }
  std::string error;
  EXPECT_EQ(StartDockService({"usb", "serial"}, &error), nullptr);
  EXPECT_NE(error.find("unknown transport \"serial\""), std::string::npos) << error;
  EXPECT_EQ(CurrentDockService(), nullptr);
}

TEST_F(DockServiceTest, TheBusIsOpenedAtItsFirstUseAndSaysWhyNot) {
  const std::string image = (folder_ / "later.img");
  auto service = StartDockService({"emulator:" + image + ",speed=instant", ""});
  ASSERT_NE(service, nullptr) << "a command that needs no dock may name one that is not there yet";
  ASSERT_TRUE(dock::emulator::CardImage::Create(image, 1u << 20).image);
  const DockBus& named = service->Bus();
  ASSERT_NE(named.bus, nullptr) << named.error;
  EXPECT_EQ(named.description, "emulated dock on " + image);
  EXPECT_EQ(&service->Bus(), &named) << "one bus per service";

  EXPECT_NE(StartDockService({"serial", ""})->Bus().error.find("unknown dock \"serial\""), std::string::npos);
  const auto plain = StartDockService();
  EXPECT_EQ(plain->Bus().model, nullptr);
#ifdef _WIN32
  EXPECT_EQ(plain->Bus().description, "the system's dock driver or zolpipe (SETUPAPI.dll)")
      << "no setting at all is the real USB bus, which the system's own calls reach";
#else
  EXPECT_EQ(plain->Bus().description, "libusb") << "no setting at all is the real USB bus";
#endif
  EXPECT_NE(plain->Bus().bus, nullptr) << "kept, to be started at the next discovery or open";
}

// On Windows the real bus is the system's: no transport of the process stands in for zolpipe's
// SETUPAPI.dll or a kernel driver, so nothing of the process claims the dock's paths.
TEST_F(DockServiceTest, OnlyWindowsLeavesTheRealBusToTheSystemsCalls) {
  zolaria::testing::SetEnv("ZOLPIPE_LOG_DIR", folder_.path());
  for (const char* transport : {"zolpipe", "zoldock"}) {
    auto service = StartDockService({"usb", transport});
    ASSERT_NE(service, nullptr);
    const bool system = SystemServesDock(service->choice());
#ifdef _WIN32
    EXPECT_TRUE(system) << transport;
#else
    EXPECT_FALSE(system) << transport;
#endif
    EXPECT_EQ(service->zolpipe() == nullptr && service->zoldock() == nullptr, system) << transport;
    if (system) {
      EXPECT_TRUE(ListedDockPaths().empty()) << "the process lists no dock of its own";
      EXPECT_EQ(platform::CreateFileA("\\\\.\\ZOLPIPE\\0"), platform::INVALID_HANDLE_VALUE);
      EXPECT_EQ(service->Refusal(), "");
    }
  }
  auto emulated = StartDockService({"emulator:" + Image() + ",speed=instant", "zolpipe"});
  EXPECT_FALSE(SystemServesDock(emulated->choice())) << "the emulated dock is always the process's own";
  EXPECT_NE(emulated->zolpipe(), nullptr);
}

// zolpipe serves: "\\.\ZOLPIPE" is the one path listed, and the device calls reach it.
TEST_F(DockServiceTest, ZolpipeIsTheOnlyTransportListedAndOpened) {
  const std::string image = Image();
  zolaria::testing::SetEnv("ZOLPIPE_LOG_DIR", folder_.path());
  zolaria::testing::SetEnv("ZOLARIA_DOCK", ("emulator:" + image + ",speed=instant").c_str());
  auto service = StartDockService();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->transport(), Transport::Zolpipe);
  EXPECT_EQ(service->zoldock(), nullptr);
  ASSERT_NE(service->zolpipe(), nullptr);
  EXPECT_EQ(service->zolpipe()->log().file(), folder_.path() / "zolpipe.log");
  EXPECT_EQ(ListedDockPaths(), std::vector<std::string>{"\\\\.\\ZOLPIPE"});

  const platform::DeviceHandle handle = platform::CreateFileA("\\\\.\\zolpipe\\0");
  ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE) << platform::GetLastError();
  EXPECT_EQ(platform::CreateFileA("\\\\.\\ZOLPIPE\\0"), handle) << "a second open gives the same channel";
  uint8_t out[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  uint32_t returned = 0;
  EXPECT_TRUE(platform::DeviceIoControl(handle, dock::IOCTL_DOCK_GET_ALT_SETTING, out, out, &returned));
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(out[0], 0);
  EXPECT_FALSE(service->UsbDevicePath("\\\\.\\ZOLPIPE").empty());
  EXPECT_TRUE(platform::CloseHandle(handle));
  EXPECT_EQ(platform::CreateFileA("\\\\.\\USBIPORT0"), platform::INVALID_HANDLE_VALUE) << "no zoldock meanwhile";
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);
  zolaria::testing::UnsetEnv("ZOLPIPE_LOG_DIR");
}

// zoldock serves, then zolpipe takes its place, then nothing: at each step one transport answers.
TEST_F(DockServiceTest, ZoldockServesAloneAndANewServiceTakesItsPlace) {
  const std::string image = Image();
  const std::string setting = "emulator:" + image + ",speed=instant";
  auto service = StartDockService({setting, "zoldock"});
  ASSERT_NE(service, nullptr);
  const auto listed = ListedDockPaths();
  ASSERT_EQ(listed.size(), 1u) << "one dock, one interface instance";
  EXPECT_TRUE(dock::driver::IsZolDockPath(listed[0])) << listed[0];
  const auto handle = platform::CreateFileA(listed[0] + dock::kUnitSuffix);
  ASSERT_NE(handle, platform::INVALID_HANDLE_VALUE) << platform::GetLastError();
  std::array<uint8_t, 16> none{}, cid{};
  uint32_t n = 0;
  ASSERT_TRUE(platform::DeviceIoControl(handle, dock::IOCTL_DOCK_GET_CID, none, cid, &n));
  EXPECT_EQ(n, 16u);
  EXPECT_EQ(cid, card_->cid());
  EXPECT_FALSE(service->UsbDevicePath(listed[0]).empty());
  const auto by_link = platform::CreateFileA("\\\\.\\USBIPORT0");
  ASSERT_NE(by_link, platform::INVALID_HANDLE_VALUE) << "the device's own name opens it too";
  EXPECT_TRUE(platform::CloseHandle(by_link));
  EXPECT_TRUE(platform::CloseHandle(handle));
  EXPECT_EQ(platform::CreateFileA("\\\\.\\ZOLPIPE\\0"), platform::INVALID_HANDLE_VALUE) << "no zolpipe meanwhile";

  // The channels handed out pass the service's wrap.
  int wrapped = 0;
  service->WrapChannels([&wrapped](std::shared_ptr<dock::DockChannel> channel) {
    ++wrapped;
    return channel;
  });
  const auto again = platform::CreateFileA(listed[0] + dock::kUnitSuffix);
  ASSERT_NE(again, platform::INVALID_HANDLE_VALUE);
  EXPECT_EQ(wrapped, 1);
  EXPECT_TRUE(platform::CloseHandle(again));

  zolaria::testing::SetEnv("ZOLPIPE_LOG_DIR", folder_.path());
  auto next = StartDockService({setting, "zolpipe"});
  EXPECT_EQ(CurrentDockService(), next);
  service.reset();
  EXPECT_EQ(ListedDockPaths(), std::vector<std::string>{"\\\\.\\ZOLPIPE"});
  EXPECT_EQ(platform::CreateFileA("\\\\.\\USBIPORT0"), platform::INVALID_HANDLE_VALUE);

  StopDockService();
  next.reset();
  EXPECT_TRUE(ListedDockPaths().empty());
  EXPECT_EQ(platform::CreateFileA("\\\\.\\ZOLPIPE\\0"), platform::INVALID_HANDLE_VALUE);
  zolaria::testing::UnsetEnv("ZOLPIPE_LOG_DIR");
}

// The plug control of a running emulated dock reaches a window waiting for docks: the owner's
// unplug and replug through the control file come as removal and arrival, in that order, and
// only while the service that holds the bus stands.
TEST_F(DockServiceTest, ThePlugControlTellsTheWindowsOfDockChanges) {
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

  auto service = StartDockService({"emulator:" + image + ",speed=instant", ""});
  ASSERT_NE(service, nullptr);
  const DockBus* bus = &service->Bus();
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

  StopDockService();
  service.reset();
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
