// The process's bus on the real USB path tells the windows waiting for docks when the dock comes
// and goes: libusb's hotplug notices under umockdev, with the emulated dock's model behind the
// device files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "dock/bus/dock_service.hpp"
#include "dock/driver/zoldock.hpp"
#include "dock/emulator/card_image.hpp"
#include "dock/interface/records.hpp"
#include "dock/testing/dock_model_function.hpp"
#include "dock/testing/umockdev_usb.hpp"
#include "dock/shim/zolpipe.hpp"
#include "dock/usb/libusb_bus.hpp"
#include "platform/device_notification.hpp"
#include "platform/scripted_messages.hpp"
#include "testing/temp_folder.hpp"

namespace {

TEST(DockArrivalsUmockdevTest, HotplugOfTheDockReachesTheWindows) {
  ASSERT_TRUE(dock::testing::UnderUmockdev()) << "run this program under umockdev-wrapper (ctest does)";
  zolaria::testing::TempFolder folder;
  auto card = dock::emulator::CardImage::Create(folder / "card.img", 1 << 20);
  ASSERT_TRUE(card.image) << card.error;
  dock::emulator::DockSettings settings;
  settings.speed = dock::emulator::BusSpeed::Instant;
  auto model = std::make_shared<dock::emulator::DockModel>(card.image, settings);
  dock::testing::UmockdevUsb testbed(dock::testing::DockModelFunction(model));
  ASSERT_TRUE(testbed.ok()) << testbed.error();

  platform::ScriptedMessageLoop script;
  script.pump().set_stall_limit(std::chrono::milliseconds(3000));
  platform::RecordingWindow window;
  const auto notification = platform::RegisterDeviceNotification(window.handle(), dock::GUID_DOCK_INTERFACE);
  {
    const auto service = dock::bus::StartDockService({"usb", ""});
    ASSERT_NE(service, nullptr);
    const dock::bus::DockBus& bus = service->Bus();
    ASSERT_NE(bus.bus, nullptr) << bus.error;
    ASSERT_NE(bus.arrivals, nullptr) << "libusb under umockdev has hotplug";
    EXPECT_TRUE(platform::DeviceChangesTold(dock::GUID_DOCK_INTERFACE));

    model->Unplug();
    testbed.Unplug();
    model->Replug();
    testbed.Replug();
    ASSERT_TRUE(script.RunUntil([&] { return window.received(platform::WM_DEVICECHANGE).size() >= 2; }));
    std::vector<uint32_t> events;
    for (const auto& m : window.received(platform::WM_DEVICECHANGE)) events.push_back(m.wparam);
    EXPECT_EQ(events, (std::vector<uint32_t>{platform::DBT_DEVICEREMOVECOMPLETE, platform::DBT_DEVICEARRIVAL}));
    dock::bus::StopDockService();
  }
  EXPECT_FALSE(platform::DeviceChangesTold(dock::GUID_DOCK_INTERFACE));
  platform::UnregisterDeviceNotification(notification);
}

// A real dock under umockdev that another program of the machine holds open.
class HeldDockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dock::testing::UnderUmockdev()) << "run this program under umockdev-wrapper (ctest does)";
    auto card = dock::emulator::CardImage::Create(folder_ / "card.img", 1 << 20);
    ASSERT_TRUE(card.image) << card.error;
    dock::emulator::DockSettings settings;
    settings.speed = dock::emulator::BusSpeed::Instant;
    model_ = std::make_shared<dock::emulator::DockModel>(card.image, settings);
    testbed_ = std::make_unique<dock::testing::UmockdevUsb>(dock::testing::DockModelFunction(model_));
    ASSERT_TRUE(testbed_->ok()) << testbed_->error();
    other_bus_ = dock::usb::OpenLibusbBus();
    ASSERT_NE(other_bus_, nullptr);
    const auto found =
        dock::usb::FindDevices(*other_bus_, model_->settings().identity.vendor, model_->settings().identity.product);
    ASSERT_EQ(found.size(), 1u);
    other_ = other_bus_->Open(found[0]);
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override { dock::bus::StopDockService(); }

  zolaria::testing::TempFolder folder_;
  std::shared_ptr<dock::emulator::DockModel> model_;
  std::unique_ptr<dock::testing::UmockdevUsb> testbed_;
  std::shared_ptr<dock::usb::UsbBus> other_bus_;
  std::unique_ptr<dock::usb::UsbDevice> other_;  // the other program's hold
};

// The process's zolpipe cannot claim it, and the service says so for the owner instead of "no
// dock"; once the other lets go, the dock opens.
TEST_F(HeldDockTest, ADockAnotherProgramHoldsIsToldAsInUse) {
  const auto service = dock::bus::StartDockService({"usb", "zolpipe"});
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(dock::bus::CurrentDockRefusal(), "") << "nothing refused before an open";
  const std::string path = std::string(dock::shim::kZolpipePath) + dock::kUnitSuffix;
  EXPECT_EQ(service->zolpipe()->Open(path), nullptr);
  EXPECT_EQ(dock::bus::CurrentDockRefusal(), dock::bus::kInUseOverUsb);

  other_.reset();
  auto mine = service->zolpipe()->Open(path);
  ASSERT_NE(mine, nullptr) << "the dock is this program's once the other let go";
  EXPECT_EQ(dock::bus::CurrentDockRefusal(), "");
  mine->Close();
}

// Over zoldock a dock it sees but cannot take is told as in use, not as missing, and it appears
// once the other program lets go, though the bus tells no arrival then.
TEST_F(HeldDockTest, ADockAnotherProgramHoldsIsToldAsInUseOverZoldock) {
  const auto service = dock::bus::StartDockService({"usb", "zoldock"});
  ASSERT_NE(service, nullptr);
  ASSERT_NE(service->zoldock(), nullptr);
  EXPECT_TRUE(service->zoldock()->DevicePaths().empty());
  EXPECT_EQ(dock::bus::CurrentDockRefusal(), dock::bus::kInUseOverUsb);

  other_.reset();
  std::vector<std::string> paths;
  for (int tries = 0; tries < 50 && paths.empty(); ++tries) {
    paths = service->zoldock()->DevicePaths();
    if (paths.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(paths.size(), 1u) << "the dock is this program's once the other let go";
  EXPECT_EQ(dock::bus::CurrentDockRefusal(), "");
  auto mine = service->zoldock()->Open(paths[0] + dock::kUnitSuffix);
  ASSERT_NE(mine, nullptr);
  mine->Close();
}

}  // namespace
