// zolpipe's dock reaches a caller through the platform's discovery seat with the answers it
// gives as the setup library: one dock at "\\.\ZOLPIPE" while the dock is on the bus, no member
// 1, a detail of 16 bytes, "USB" as class description, and its log lines as before.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "dock/interface/records.hpp"
#include "dock/shim/tests/shim_test_support.hpp"
#include "dock/shim/zolpipe.hpp"
#include "dock/testing/fake_usb.hpp"
#include "platform/device_discovery.hpp"
#include "platform/last_error.hpp"

using namespace dock;
using namespace dock::shim;
using namespace dock::shim::testing;
using namespace dock::testing;
using platform::GetLastError;

namespace {

const DockIdentity kDock{0x1209, 0x7A10};

class ZolpipeDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_shared<FakeUsbBus>();
    bus_->devices = {{0x046D, 0xC52B, 1, "1-3", "/dev/bus/usb/001/004"},
                     {kDock.vendor, kDock.product, 1, "1-1", "/dev/bus/usb/001/002"}};
    ZolpipeOptions options;
    options.read_only = false;
    options.log_folder = folder_.path();
    options.identity = kDock;
    pipe_ = std::make_unique<Zolpipe>(bus_, options);
    // Stands in for the process's own zolpipe while the test runs.
    registration_ = platform::RegisterDeviceInterfaceProvider(Zolpipe::InterfaceProvider([this]() -> Zolpipe& { return *pipe_; }));
  }
  void TearDown() override { platform::UnregisterDeviceInterfaceProvider(registration_); }

  std::vector<std::string> Messages() const { return LogMessages(folder_.path() / "zolpipe.log"); }

  ScratchFolder folder_;
  std::shared_ptr<FakeUsbBus> bus_;
  std::unique_ptr<Zolpipe> pipe_;
  platform::DeviceInterfaceProviderId registration_ = 0;
};

}  // namespace

TEST_F(ZolpipeDiscoveryTest, OneDockAtTheZolpipePathWithZolpipesAnswers) {
  const auto list = platform::SetupDiGetClassDevsA(GUID_DOCK_INTERFACE, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(list, platform::INVALID_DEVICE_INFO_LIST);
  platform::DeviceInterfaceData data;
  ASSERT_TRUE(platform::SetupDiEnumDeviceInterfaces(list, GUID_DOCK_INTERFACE, 0, &data));
  EXPECT_EQ(data.class_guid, GUID_DOCK_INTERFACE);
  EXPECT_EQ(data.flags, SPINT_ACTIVE);
  platform::DeviceInterfaceData second;
  EXPECT_FALSE(platform::SetupDiEnumDeviceInterfaces(list, GUID_DOCK_INTERFACE, 1, &second));
  EXPECT_EQ(GetLastError(), platform::ERROR_NO_MORE_ITEMS);

  uint32_t required = 0;
  EXPECT_FALSE(platform::SetupDiGetDeviceInterfaceDetailA(list, &data, {}, &required));
  EXPECT_EQ(GetLastError(), platform::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(required, 16u);
  std::array<uint8_t, 15> small{};
  EXPECT_FALSE(platform::SetupDiGetDeviceInterfaceDetailA(list, &data, small, &required));
  EXPECT_EQ(required, 16u);
  std::array<uint8_t, 16> detail{5, 0, 0, 0};
  ASSERT_TRUE(platform::SetupDiGetDeviceInterfaceDetailA(list, &data, detail, &required));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(detail.data() + 4)), kZolpipePath);
  EXPECT_TRUE(platform::SetupDiDestroyDeviceInfoList(list));

  std::array<char, 5> text{};
  required = 0;
  ASSERT_TRUE(platform::SetupDiGetClassDescriptionExA(GUID_DOCK_INTERFACE, text, &required));
  EXPECT_STREQ(text.data(), "USB");
  EXPECT_EQ(required, 4u);

  const auto messages = Messages();
  EXPECT_TRUE(HasMessage(messages, "SetupDiGetClassDevsA(flags=0x12)")) << "the caller's flags, logged by zolpipe";
  EXPECT_TRUE(HasMessage(messages, "usb dev: /dev/bus/usb/001/002#vid_1209&pid_7a10#1-1"));
  EXPECT_EQ(CountPrefix(messages, "enum: dock present"), 1u);
}

TEST_F(ZolpipeDiscoveryTest, NoDockOnTheBusListsNothing) {
  bus_->devices.pop_back();
  const auto list = platform::SetupDiGetClassDevsA(GUID_DOCK_INTERFACE, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  platform::DeviceInterfaceData data;
  EXPECT_FALSE(platform::SetupDiEnumDeviceInterfaces(list, GUID_DOCK_INTERFACE, 0, &data));
  EXPECT_EQ(GetLastError(), platform::ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(platform::SetupDiDestroyDeviceInfoList(list));
  EXPECT_TRUE(HasMessage(Messages(), "enum: dock not present"));
}

TEST_F(ZolpipeDiscoveryTest, ADriverRegisteringDocksBesideZolpipeAddsItsOwn) {
  const auto port = platform::RegisterDeviceInterface(GUID_DOCK_INTERFACE, "\\\\.\\USBIPORT0");
  std::vector<std::string> paths;
  const auto list = platform::SetupDiGetClassDevsA(GUID_DOCK_INTERFACE, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  for (uint32_t member = 0;; ++member) {
    platform::DeviceInterfaceData data;
    if (!platform::SetupDiEnumDeviceInterfaces(list, GUID_DOCK_INTERFACE, member, &data)) break;
    std::array<uint8_t, 64> detail{5};
    ASSERT_TRUE(platform::SetupDiGetDeviceInterfaceDetailA(list, &data, detail, nullptr));
    paths.emplace_back(reinterpret_cast<const char*>(detail.data() + 4));
  }
  platform::SetupDiDestroyDeviceInfoList(list);
  platform::UnregisterDeviceInterfaceProvider(port);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[1], "\\\\.\\USBIPORT0");
  EXPECT_EQ(paths[0], kZolpipePath) << "registered first, listed first";
}
