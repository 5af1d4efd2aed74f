#include "dock/interface/dock_state.hpp"

#include <gtest/gtest.h>

#include "dock/interface/records.hpp"

using namespace dock;

namespace {
DockMachine In(DockState s, bool armed = false) {
  DockMachine m;
  m.state = s;
  m.connect_armed = armed;
  return m;
}

struct ReportCase {
  const char* name;
  DockTransport transport;
  DockMachine before;
  uint8_t flags;
  DockState after;
  std::optional<int> event;
};
}  // namespace

TEST(DockStateTest, ReportRules) {
  const ReportCase cases[] = {
      {"attach", DockTransport::Driver, In(DockState::NoWatch), 0x01, DockState::WatchPresent, DOCK_EVENT_WATCH_ATTACHED},
      {"0x03 in state 1: only connected (driver)", DockTransport::Driver, In(DockState::NoWatch), 0x03,
       DockState::Connected, DOCK_EVENT_CONNECTED},
      {"0x03 in state 1, shim armed", DockTransport::Shim, In(DockState::NoWatch, true), 0x03, DockState::Connected,
       DOCK_EVENT_CONNECTED},
      {"0x03 in state 1, shim not armed", DockTransport::Shim, In(DockState::NoWatch, false), 0x03,
       DockState::WatchPresent, DOCK_EVENT_WATCH_ATTACHED},
      {"0x02 in state 1 changes nothing", DockTransport::Driver, In(DockState::NoWatch), 0x02, DockState::NoWatch,
       std::nullopt},
      {"repeated 0x01 in state 2", DockTransport::Driver, In(DockState::WatchPresent), 0x01, DockState::WatchPresent,
       std::nullopt},
      {"0x00 in state 4", DockTransport::Driver, In(DockState::WriteAnnounced), 0x00, DockState::NoWatch,
       DOCK_EVENT_WATCH_REMOVED},
      {"0x00 in state 5", DockTransport::Driver, In(DockState::ReadAnnounced), 0x00, DockState::NoWatch,
       DOCK_EVENT_WATCH_REMOVED},
      {"0x00 in state 3, shim", DockTransport::Shim, In(DockState::Connected), 0x00, DockState::NoWatch,
       DOCK_EVENT_WATCH_REMOVED},
      {"0x00 in state 1", DockTransport::Shim, In(DockState::NoWatch), 0x00, DockState::NoWatch, std::nullopt},
      {"connected while writing is not a connect", DockTransport::Driver, In(DockState::WriteAnnounced), 0x03,
       DockState::WriteAnnounced, std::nullopt},
      {"0x02 (connected, not present) in state 2 ends removed", DockTransport::Driver, In(DockState::WatchPresent),
       0x02, DockState::NoWatch, DOCK_EVENT_WATCH_REMOVED},
  };
  for (const auto& c : cases) {
    const DockStep step = ApplyDockReport(c.before, c.flags, c.transport);
    EXPECT_EQ(step.after.state, c.after) << c.name;
    EXPECT_EQ(step.event, c.event) << c.name;
  }
}

TEST(DockStateTest, DriverRecordsFlagsAndWakesWaiterOnRemoval) {
  DockStep step = ApplyDockReport(In(DockState::NoWatch), 0x03, DockTransport::Driver);
  EXPECT_TRUE(step.after.present);
  EXPECT_TRUE(step.after.connected);
  EXPECT_FALSE(step.wake_status_waiter);
  step = ApplyDockReport(step.after, 0x00, DockTransport::Driver);
  EXPECT_FALSE(step.after.present);
  EXPECT_FALSE(step.after.connected);
  EXPECT_TRUE(step.wake_status_waiter);
  // The shim keeps no flags.
  step = ApplyDockReport(In(DockState::NoWatch, true), 0x03, DockTransport::Shim);
  EXPECT_FALSE(step.after.present);
  EXPECT_FALSE(step.after.connected);
}

TEST(DockStateTest, ShimInputs) {
  const auto shim = DockTransport::Shim;
  DockMachine m = ApplyDockInput({}, DockInput::Started, shim);
  EXPECT_EQ(m.state, DockState::NoWatch);
  m = ApplyDockInput(m, DockInput::Connect, shim);
  EXPECT_EQ(m.state, DockState::WatchPresent);
  EXPECT_TRUE(m.connect_armed);
  // Registration disarms and seeds from the status without any event.
  m = ApplyDockInput(m, DockInput::RegisterEvents, shim, true, uint8_t{0x01});
  EXPECT_EQ(m.state, DockState::WatchPresent);
  EXPECT_FALSE(m.connect_armed);
  m = ApplyDockInput(m, DockInput::RegisterEvents, shim, true, std::nullopt);
  EXPECT_EQ(m.state, DockState::NoWatch);
  // Disconnect: 2 unless 1, whatever the result; conditions and aborts leave the state.
  EXPECT_EQ(ApplyDockInput(In(DockState::NoWatch), DockInput::Disconnect, shim, true).state, DockState::NoWatch);
  EXPECT_EQ(ApplyDockInput(In(DockState::Connected), DockInput::Disconnect, shim, false).state,
            DockState::WatchPresent);
  EXPECT_EQ(ApplyDockInput(In(DockState::Connected), DockInput::WriteCondition, shim).state, DockState::Connected);
  EXPECT_EQ(ApplyDockInput(In(DockState::Connected), DockInput::Abort, shim).state, DockState::Connected);
}

TEST(DockStateTest, DriverInputs) {
  const auto drv = DockTransport::Driver;
  DockMachine m = ApplyDockInput({}, DockInput::Started, drv);
  EXPECT_EQ(m.state, DockState::NotStarted);
  m = ApplyDockInput(m, DockInput::Configured, drv);
  EXPECT_EQ(m.state, DockState::NoWatch);
  m = ApplyDockInput(m, DockInput::RegisterEvents, drv, true, uint8_t{0x01});
  EXPECT_EQ(m.state, DockState::NoWatch) << "the driver does not touch the state at registration";

  m = ApplyDockInput(m, DockInput::StatusRead, drv, true, uint8_t{0x03});
  EXPECT_TRUE(m.present);
  EXPECT_TRUE(m.connected);
  EXPECT_EQ(m.state, DockState::NoWatch) << "a status read leaves states other than 4 and 5";
  m.state = DockState::Connected;
  m = ApplyDockInput(m, DockInput::WriteCondition, drv, false);
  EXPECT_EQ(m.state, DockState::Connected) << "a refused condition changes nothing";
  m = ApplyDockInput(m, DockInput::WriteCondition, drv, true);
  EXPECT_EQ(m.state, DockState::WriteAnnounced);
  m = ApplyDockInput(m, DockInput::StatusRead, drv, true, uint8_t{0x03});
  EXPECT_EQ(m.state, DockState::Connected);
  m = ApplyDockInput(m, DockInput::ReadCondition, drv, true);
  m = ApplyDockInput(m, DockInput::StatusRead, drv, true, uint8_t{0x01});
  EXPECT_EQ(m.state, DockState::WatchPresent);
  EXPECT_FALSE(m.connected);

  m = ApplyDockInput(m, DockInput::ReadCondition, drv, true);
  m.connected = true;
  EXPECT_EQ(ApplyDockInput(m, DockInput::Abort, drv).state, DockState::Connected);
  m.connected = false;
  EXPECT_EQ(ApplyDockInput(m, DockInput::Abort, drv).state, DockState::WatchPresent);

  m = ApplyDockInput(m, DockInput::StatusRead, drv, true, uint8_t{0x00});
  EXPECT_FALSE(m.present);
  EXPECT_EQ(m.state, DockState::ReadAnnounced) << "a status without watch leaves the state to the reports";
  EXPECT_EQ(ApplyDockInput(m, DockInput::Abort, drv).state, DockState::ReadAnnounced);
  EXPECT_EQ(ApplyDockInput(m, DockInput::Disconnect, drv, true).state, DockState::ReadAnnounced);
  m.present = true;
  EXPECT_EQ(ApplyDockInput(m, DockInput::Disconnect, drv, true).state, DockState::WatchPresent);
  EXPECT_EQ(ApplyDockInput(m, DockInput::Disconnect, drv, false).state, DockState::ReadAnnounced);
  EXPECT_EQ(ApplyDockInput(m, DockInput::Stopped, drv).state, DockState::NotStarted);
  // Stopping or removing the device forgets the flags of the last status read, so a start that
  // follows does not take a watch for present (abort and disconnect read them).
  for (const uint8_t flags : {uint8_t{0x01}, uint8_t{0x03}}) {
    DockMachine seen = ApplyDockInput(In(DockState::Connected), DockInput::StatusRead, drv, true, flags);
    ASSERT_TRUE(seen.present);
    const DockMachine stopped = ApplyDockInput(seen, DockInput::Stopped, drv);
    EXPECT_EQ(stopped, (DockMachine{DockState::NotStarted, false, false, false})) << int{flags};
    DockMachine restarted = ApplyDockInput(ApplyDockInput(stopped, DockInput::Started, drv), DockInput::Configured, drv);
    restarted.state = DockState::ReadAnnounced;
    EXPECT_EQ(ApplyDockInput(restarted, DockInput::Abort, drv).state, DockState::ReadAnnounced) << int{flags};
  }

  // An open starts the channel with no watch; connect goes to 2 before the dock is asked, unarmed.
  EXPECT_EQ(ApplyDockInput(In(DockState::Connected), DockInput::Opened, drv).state, DockState::NoWatch);
  const DockMachine connecting = ApplyDockInput(In(DockState::Connected), DockInput::Connect, drv);
  EXPECT_EQ(connecting.state, DockState::WatchPresent);
  EXPECT_FALSE(connecting.connect_armed);
  // The shim's state does not follow opens or status reads outside its connection watch.
  EXPECT_EQ(ApplyDockInput(In(DockState::WatchPresent), DockInput::Opened, DockTransport::Shim).state,
            DockState::WatchPresent);
  EXPECT_EQ(ApplyDockInput(In(DockState::Connected), DockInput::StatusRead, DockTransport::Shim, true, uint8_t{0x00})
                .state,
            DockState::Connected);
}
