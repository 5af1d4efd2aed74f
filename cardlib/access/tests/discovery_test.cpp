// Finding the docks through the device interface discovery, as the interface enumeration does.
#include <gtest/gtest.h>

#include <memory>

#include "cardlib/access/card_access.hpp"
#include "cardlib/access/discovery.hpp"
#include "cardlib/testing/dock_rig.hpp"
#include "dock/interface/records.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/device_discovery.hpp"

namespace cardlib {
namespace {

TEST(DiscoveryTest, EachDockIsOpenedOnceForItsInterfacesAndLeftClosed) {
  testing::DockRig rig;
  ASSERT_TRUE(rig.ok()) << rig.error();
  DeviceList list;
  ASSERT_EQ(SearchDocks(list), 1u);
  ASSERT_EQ(list.states.size(), 1u);
  DeviceState& state = *list.states[0];
  EXPECT_EQ(state.DevicePath(), "\\\\.\\ZOLPIPE");
  EXPECT_EQ(state.interface_detail.size(), 16u);
  EXPECT_EQ(state.dock_present.load(), 0u);
  EXPECT_EQ(state.device.load(), platform::INVALID_HANDLE_VALUE);
  EXPECT_EQ(rig.Requests(dock::IOCTL_DOCK_GET_ALT_SETTING), 1u);
  EXPECT_EQ(rig.Requests(dock::IOCTL_DOCK_GET_INTERFACE_LIST), 1u);
  InterfaceRecord record{};
  FillInterfaceRecord(state, record);
  EXPECT_STREQ(record.interface_name, "Zolaria Dock Interface");
  EXPECT_EQ(record.device_state, &state);
  EXPECT_TRUE(OpenDevice(state)) << "the application opens it afterwards";
}

TEST(DiscoveryTest, ASecondSearchClosesAndFreesTheOldStates) {
  testing::DockRig rig;
  ASSERT_TRUE(rig.ok());
  DeviceList list;
  ASSERT_EQ(SearchDocks(list), 1u);
  ASSERT_TRUE(OpenDevice(*list.states[0]));
  ASSERT_EQ(SearchDocks(list), 1u);
  ASSERT_EQ(list.states.size(), 1u);
  EXPECT_EQ(list.states[0]->dock_present.load(), 0u);
  ASSERT_TRUE(OpenDevice(*list.states[0])) << "the old state closed the dock before it went";
  ReleaseDocks(list);
  EXPECT_TRUE(list.states.empty());
  EXPECT_EQ(SearchDocks(list), 1u) << "the released dock is found again";
}

TEST(DiscoveryTest, NoDockNoState) {
  testing::DockRig rig;
  ASSERT_TRUE(rig.ok());
  rig.Unplug();
  DeviceList list;
  EXPECT_EQ(SearchDocks(list), 0u);
  EXPECT_TRUE(list.states.empty());
}

// A dock that is listed but cannot be opened still has its state, with no interfaces.
TEST(DiscoveryTest, ADockThatDoesNotOpenIsKeptWithoutInterfaces) {
  const auto id = platform::RegisterDeviceInterfaceProvider(
      {"card library test: unopenable", dock::GUID_DOCK_INTERFACE,
       [](uint32_t) { return std::vector<std::string>{"\\\\.\\NOWHERE7"}; }, {}});
  DeviceList list;
  const uint32_t found = SearchDocks(list);
  platform::UnregisterDeviceInterfaceProvider(id);
  ASSERT_GE(found, 1u);
  const DeviceState& state = *list.states.back();
  EXPECT_EQ(state.DevicePath(), "\\\\.\\NOWHERE7");
  EXPECT_TRUE(state.interfaces.empty());
  EXPECT_EQ(state.dock_present.load(), 0u);
}

}  // namespace
}  // namespace cardlib
