// Device-change notices: only the windows registered for a class get its changes, posted from
// any thread to the owner's loop; a gone window is dropped; sources say whether anything tells.
#include "platform/device_notification.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "platform/last_error.hpp"
#include "platform/scripted_messages.hpp"

using namespace platform;

namespace {

constexpr Guid kDocks = {0x291AE501, 0x7686, 0x11D3, {0x85, 0x40, 0x00, 0x00, 0xF4, 0xAE, 0x44, 0x24}};
constexpr Guid kOther = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

std::vector<uint32_t> Events(const RecordingWindow& window) {
  std::vector<uint32_t> events;
  for (const Message& m : window.received(WM_DEVICECHANGE)) events.push_back(m.wparam);
  return events;
}

TEST(DeviceNotificationTest, ChangesReachTheWindowsOfTheirClassOnly) {
  ScriptedMessageLoop script;
  RecordingWindow docks, other, unregistered;
  const DeviceNotification a = RegisterDeviceNotification(docks.handle(), kDocks);
  const DeviceNotification b = RegisterDeviceNotification(other.handle(), kOther);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_EQ(RegisterDeviceNotification(0, kDocks), 0u);

  // From another thread, as a bus's event thread tells it.
  std::thread([] {
    EXPECT_EQ(BroadcastDeviceChange(kDocks, DBT_DEVICEREMOVECOMPLETE), 1u);
    EXPECT_EQ(BroadcastDeviceChange(kDocks, DBT_DEVICEARRIVAL), 1u);
  }).join();
  script.DeliverPending();
  EXPECT_EQ(Events(docks), (std::vector<uint32_t>{DBT_DEVICEREMOVECOMPLETE, DBT_DEVICEARRIVAL}));
  EXPECT_TRUE(Events(other).empty());
  EXPECT_TRUE(Events(unregistered).empty());

  EXPECT_TRUE(UnregisterDeviceNotification(a));
  EXPECT_FALSE(UnregisterDeviceNotification(a));
  EXPECT_EQ(BroadcastDeviceChange(kDocks, DBT_DEVICEARRIVAL), 0u);
  script.DeliverPending();
  EXPECT_EQ(Events(docks).size(), 2u);
  EXPECT_TRUE(UnregisterDeviceNotification(b));
}

TEST(DeviceNotificationTest, AWindowGoneIsDroppedAndSourcesAreCountedByClass) {
  ScriptedMessageLoop script;
  auto window = std::make_unique<RecordingWindow>();
  const DeviceNotification n = RegisterDeviceNotification(window->handle(), kDocks);
  ASSERT_NE(n, 0u);
  window.reset();
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(BroadcastDeviceChange(kDocks, DBT_DEVICEARRIVAL), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "the thread that changed the bus keeps its code";
  EXPECT_FALSE(UnregisterDeviceNotification(n)) << "dropped by the broadcast";

  EXPECT_FALSE(DeviceChangesTold(kDocks));
  const DeviceChangeSource s = RegisterDeviceChangeSource(kDocks, "hotplug");
  EXPECT_TRUE(DeviceChangesTold(kDocks));
  EXPECT_FALSE(DeviceChangesTold(kOther));
  UnregisterDeviceChangeSource(s);
  EXPECT_FALSE(DeviceChangesTold(kDocks));
}

}  // namespace
