#include "dock/driver/driver_rules.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "dock/interface/request_codes.hpp"

namespace dock::driver {
namespace {

using namespace kernel;

TEST(DriverRules, TheDispatcherRefusesUnlessConfiguredNotRemovingAndOpen) {
  EXPECT_EQ(DispatchRefusal(true, false, true), STATUS_SUCCESS);
  EXPECT_EQ(DispatchRefusal(false, false, true), STATUS_DELETE_PENDING);
  EXPECT_EQ(DispatchRefusal(true, true, true), STATUS_DELETE_PENDING);
  EXPECT_EQ(DispatchRefusal(true, false, false), STATUS_DELETE_PENDING);
}

TEST(DriverRules, EachCodeNeedsItsBuffers) {
  struct Case {
    uint32_t code;
    size_t in, out;
    NTSTATUS expected;
  };
  const Case cases[] = {
      {IOCTL_DOCK_SELECT_ALT_SETTING, 3, 4, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_DOCK_SELECT_ALT_SETTING, 4, 0, STATUS_SUCCESS},
      {IOCTL_DOCK_GET_ALT_SETTING, 4, 3, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_DOCK_GET_ALT_SETTING, 0, 4, STATUS_SUCCESS},
      {IOCTL_DOCK_GET_INTERFACE_LIST, 16, 7, STATUS_BUFFER_TOO_SMALL},  // two interfaces below
      {IOCTL_DOCK_GET_INTERFACE_LIST, 0, 8, STATUS_SUCCESS},
      {IOCTL_DOCK_SET_WRITE_CONDITION, 15, 16, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_DOCK_SET_READ_CONDITION, 16, 0, STATUS_SUCCESS},
      {IOCTL_DOCK_SET_ERASE_CONDITION, 12, 0, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_DOCK_ABORT_TRANSFER, 0, 0, STATUS_SUCCESS},
      {IOCTL_DOCK_GET_WATCH_STATUS, 4, 3, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_DOCK_GET_CID, 16, 15, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_DOCK_GET_CSD, 0, 16, STATUS_SUCCESS},
      {IOCTL_DOCK_CONNECT, 1, 0, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_DOCK_DISCONNECT, 0, 0, STATUS_SUCCESS},
      {IOCTL_DOCK_GET_STRING_DESCRIPTOR, 128, 3, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_DOCK_REGISTER_EVENTS, 12, 16, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_DOCK_GET_DEVICE_DESCRIPTOR, 0, 17, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_DOCK_GET_DEVICE_DESCRIPTOR, 0, 18, STATUS_SUCCESS},
      {IOCTL_DOCK_GET_CONFIG_DESCRIPTOR, 0, 255, STATUS_BUFFER_TOO_SMALL},
      {IOCTL_DOCK_GET_CONFIG_DESCRIPTOR, 0, 256, STATUS_SUCCESS},
      {IOCTL_DOCK_CONTROL_REQUEST, 15, 16, STATUS_BUFFER_TOO_SMALL},
      {0x220020, 16, 16, STATUS_NOT_IMPLEMENTED},
      {0x2201A4, 16, 16, STATUS_NOT_IMPLEMENTED},
      {0x220006, 16, 16, STATUS_NOT_IMPLEMENTED},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckRequestBuffers(c.code, c.in, c.out, 2), c.expected)
        << std::hex << c.code << std::dec << " in " << c.in << " out " << c.out;
}

TEST(DriverRules, AControlRequestMustBeClassOrVendorAndFitBothBuffers) {
  auto buffer = [](uint8_t type, uint16_t length, size_t size) {
    std::vector<uint8_t> b(size, 0);
    const auto setup = SetupPacket{type, 7, 0, 0, length}.Encode();
    std::copy(setup.begin(), setup.end(), b.begin());
    return b;
  };
  EXPECT_EQ(CheckControlRequest(buffer(0xC1, 8, 16), 24).status, STATUS_SUCCESS);
  EXPECT_EQ(CheckControlRequest(buffer(0xA0, 8, 16), 24).status, STATUS_SUCCESS) << "class to the device";
  EXPECT_EQ(CheckControlRequest(buffer(0x80, 8, 16), 24).status, STATUS_NOT_SUPPORTED) << "standard";
  EXPECT_EQ(CheckControlRequest(buffer(0xC1, 9, 16), 25).status, STATUS_BUFFER_TOO_SMALL) << "input short";
  EXPECT_EQ(CheckControlRequest(buffer(0xC1, 8, 16), 23).status, STATUS_BUFFER_TOO_SMALL) << "no room for the count";
  EXPECT_EQ(CheckControlRequest(buffer(0x41, 0, 15), 16).status, STATUS_BUFFER_TOO_SMALL);
  const auto ok = CheckControlRequest(buffer(0x41, 4, 16), 20);
  EXPECT_EQ(ok.setup.request, 7);
  EXPECT_EQ(ok.setup.length, 4);
}

TEST(DriverRules, TheUnitNumberIsTheDecimalTextAfterTheFirstCharacter) {
  EXPECT_EQ(ParseUnitNumber("\\0"), 0u);
  EXPECT_EQ(ParseUnitNumber("\\17"), 17u);
  EXPECT_EQ(ParseUnitNumber("\\"), std::nullopt);
  EXPECT_EQ(ParseUnitNumber("\\x1"), std::nullopt);
  EXPECT_EQ(ParseUnitNumber("\\99999999999"), std::nullopt);
}

TEST(DriverRules, CountedOpensAndTheExclusiveMark) {
  const uint32_t shared = FILE_SHARE_READ | FILE_SHARE_WRITE;
  OpenCount opens;
  EXPECT_EQ(opens.Open(shared), STATUS_SUCCESS);
  EXPECT_EQ(opens.Open(0), STATUS_SHARING_VIOLATION) << "no exclusive open beside a counted one";
  opens.Close();
  EXPECT_EQ(opens.Open(0), STATUS_SUCCESS);
  EXPECT_TRUE(opens.exclusive());
  EXPECT_EQ(opens.Open(shared), STATUS_SHARING_VIOLATION) << "nothing beside an exclusive open";
  EXPECT_EQ(opens.Open(0), STATUS_SHARING_VIOLATION);
  opens.Close();
  EXPECT_FALSE(opens.exclusive());
  EXPECT_EQ(opens.count(), 0u);
  EXPECT_EQ(opens.Open(FILE_SHARE_READ), STATUS_SUCCESS) << "sharing reading alone is not exclusive";
  EXPECT_EQ(opens.Open(shared), STATUS_SUCCESS);
}

TEST(DriverRules, PowerPolicy) {
  auto caps = DefaultPowerCapabilities();
  caps[static_cast<size_t>(SystemPowerState::Sleeping1)] = DevicePowerState::D1;
  EXPECT_EQ(DeviceStateFor(SystemPowerState::Working, true, caps), DevicePowerState::D0);
  EXPECT_EQ(DeviceStateFor(SystemPowerState::Sleeping1, false, caps), DevicePowerState::D3);
  EXPECT_EQ(DeviceStateFor(SystemPowerState::Sleeping1, true, caps), DevicePowerState::D1)
      << "the bus driver's state when wake-up is armed";
  EXPECT_EQ(DeviceStateFor(SystemPowerState::Hibernate, true, caps), DevicePowerState::D3);

  EXPECT_EQ(QueryPowerResult(true), STATUS_DEVICE_POWER_FAILURE);
  EXPECT_EQ(QueryPowerResult(false), STATUS_SUCCESS);

  EXPECT_EQ(WaitWakeResult(DevicePowerState::D0, DevicePowerState::D2, false), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(WaitWakeResult(DevicePowerState::D1, DevicePowerState::D2, false), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(WaitWakeResult(DevicePowerState::D2, DevicePowerState::D2, false), STATUS_SUCCESS);
  EXPECT_EQ(WaitWakeResult(DevicePowerState::D3, DevicePowerState::D2, true), STATUS_DEVICE_BUSY);
}

}  // namespace
}  // namespace dock::driver
