// The status monitor on zolpipe over the emulated dock: which window hears which slot, and what
// the monitor does to the device state.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "cardlib/access/card_access.hpp"
#include "cardlib/access/discovery.hpp"
#include "cardlib/testing/dock_rig.hpp"
#include "cardlib/testing/rig_buses.hpp"
#include "cardlib/monitor/status_monitor.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/clock.hpp"
#include "platform/scripted_messages.hpp"

namespace cardlib {
namespace {

using platform::Message;
using testing::DockRig;

std::vector<uint32_t> Slots(const platform::RecordingWindow& window) {
  std::vector<uint32_t> slots;
  for (const auto& m : window.received(WM_DOCK_STATUS)) slots.push_back(m.wparam);
  return slots;
}

class StatusMonitorTest : public ::testing::TestWithParam<testing::RigBus> {
 protected:
  void SetUp() override { Make(true); }
  void Make(bool watch_present) {
    testing::RigOptions options;
    options.bus = GetParam();
    options.watch_present = watch_present;
    rig_ = std::make_unique<DockRig>(options);
    ASSERT_TRUE(rig_->ok()) << rig_->error();
    ASSERT_TRUE(OpenDevice(state()));
  }
  void TearDown() override {
    if (rig_) StopStatusMonitor(state());
  }
  DeviceState& state() { return rig_->state(); }

  // Starts the monitor for the main window and waits until the dock has its events.
  void Start() {
    NotifyStatusWindow(state(), main_.handle());
    ASSERT_TRUE(Pump([&] { return rig_->Requests(dock::IOCTL_DOCK_REGISTER_EVENTS) == 1; }));
  }
  // Delivers this thread's messages until `done` holds (real time, at most 5 s).
  bool Pump(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      script_.DeliverPending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void SettleBriefly() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
      script_.DeliverPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  platform::ScriptedMessageLoop script_;
  platform::RecordingWindow main_;
  platform::RecordingWindow connection_;
  platform::RecordingWindow download_;
  std::unique_ptr<DockRig> rig_;
};

TEST_P(StatusMonitorTest, AWatchAlreadyInTheDockIsReportedOnceBeforeAnyEvent) {
  state().link_flag = 1;  // the start-up report ignores it
  Start();
  ASSERT_TRUE(Pump([&] { return !main_.received(WM_DOCK_STATUS).empty(); }));
  SettleBriefly();
  const auto got = main_.received(WM_DOCK_STATUS);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Message{main_.handle(), WM_DOCK_STATUS, 1, 0}));
  EXPECT_EQ(rig_->Requests(dock::IOCTL_DOCK_GET_WATCH_STATUS), 1u);
}

TEST_P(StatusMonitorTest, TheWatchComingAndGoing) {
  rig_.reset();
  Make(false);
  Start();
  SettleBriefly();
  EXPECT_TRUE(main_.received().empty()) << "no watch, nothing to report";

  rig_->model().InsertWatch();
  ASSERT_TRUE(Pump([&] { return Slots(main_) == std::vector<uint32_t>{1}; }));
  state().connected_flag = 1;
  rig_->model().RemoveWatch();
  ASSERT_TRUE(Pump([&] { return Slots(main_) == std::vector<uint32_t>{1, 2}; }));
  EXPECT_EQ(state().connected_flag.load(), 0u);
  EXPECT_EQ(state().dock_present.load(), 1u) << "a watch leaving leaves the dock open";
  EXPECT_TRUE(StatusMonitorRunning(state()));
}

TEST_P(StatusMonitorTest, WatchRemovedWhileTheLinkFlagIsSetSparesTheMainWindow) {
  Start();
  ASSERT_TRUE(Pump([&] { return Slots(main_).size() == 1; }));
  state().download_dialog_window = download_.handle();
  state().connected_flag = 1;
  state().link_flag = 1;
  rig_->model().RemoveWatch();
  ASSERT_TRUE(Pump([&] { return Slots(download_) == std::vector<uint32_t>{2}; })) << rig_->LogText();
  ASSERT_TRUE(Pump([&] { return state().connected_flag.load() == 0; }));
  SettleBriefly();
  EXPECT_EQ(Slots(main_), std::vector<uint32_t>{1}) << "only the start-up report";
}

TEST_P(StatusMonitorTest, TheConnectionIsToldToTheConnectionDialogAlone) {
  Start();
  ASSERT_TRUE(Pump([&] { return Slots(main_).size() == 1; }));
  state().download_dialog_window = download_.handle();
  ASSERT_TRUE(RequestConnect(state()));
  ASSERT_TRUE(Pump([&] { return rig_->model().Status().ready(); }));
  SettleBriefly();
  EXPECT_EQ(Slots(main_), std::vector<uint32_t>{1}) << "slot 3 with no dialog open: nobody is told";
  EXPECT_TRUE(Slots(download_).empty());

  ASSERT_TRUE(Disconnect(state()));
  state().connection_dialog_window = connection_.handle();
  ASSERT_TRUE(RequestConnect(state()));
  ASSERT_TRUE(Pump([&] { return Slots(connection_) == std::vector<uint32_t>{3}; }));
  SettleBriefly();
  EXPECT_EQ(Slots(main_), std::vector<uint32_t>{1});
  EXPECT_TRUE(Slots(download_).empty());
}

TEST_P(StatusMonitorTest, TheDockUnpluggedIsToldToEveryWindowAndEndsTheMonitor) {
  Start();
  ASSERT_TRUE(Pump([&] { return Slots(main_).size() == 1; }));
  state().connection_dialog_window = connection_.handle();
  state().download_dialog_window = download_.handle();
  state().connected_flag = 1;
  rig_->Unplug();
  ASSERT_TRUE(Pump([&] { return !StatusMonitorRunning(state()); }));
  ASSERT_TRUE(Pump([&] { return Slots(main_).size() == 2; }));
  EXPECT_EQ(Slots(main_), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(Slots(connection_), std::vector<uint32_t>{0});
  EXPECT_EQ(Slots(download_), std::vector<uint32_t>{0});
  EXPECT_EQ(state().dock_present.load(), 0u);
  EXPECT_EQ(state().connected_flag.load(), 0u);
  EXPECT_EQ(state().device.load(), platform::INVALID_HANDLE_VALUE);
  std::array<uint8_t, 4> status{};
  EXPECT_FALSE(GetWatchStatus(state(), status)) << "the handle is closed";
  StopStatusMonitor(state());
  EXPECT_EQ(state().monitor.events[0], nullptr);
}

// The main window hears a slot only after the download dialog has had 300 ms with it.
TEST_P(StatusMonitorTest, TheDownloadDialogHearsFirst) {
  Start();
  ASSERT_TRUE(Pump([&] { return Slots(main_).size() == 1; }));
  state().download_dialog_window = download_.handle();
  std::chrono::steady_clock::time_point download_at, main_at;
  rig_->model().RemoveWatch();
  ASSERT_TRUE(Pump([&] {
    if (download_at == decltype(download_at){} && !Slots(download_).empty()) download_at = std::chrono::steady_clock::now();
    if (Slots(main_).size() == 2) main_at = std::chrono::steady_clock::now();
    return Slots(main_).size() == 2;
  }));
  ASSERT_NE(download_at, decltype(download_at){});
  EXPECT_GE(main_at - download_at, std::chrono::milliseconds(280));
}

TEST_P(StatusMonitorTest, StoppingLeavesTheDeviceOpenAndClosesTheEventsAfterTheThread) {
  NotifyStatusWindow(state(), main_.handle());
  ASSERT_TRUE(WaitStatusMonitorListening(state(), 5000));
  EXPECT_EQ(rig_->Requests(dock::IOCTL_DOCK_REGISTER_EVENTS), 1u) << "listening once the dock has the events";
  std::array<std::weak_ptr<platform::Event>, 4> events;
  {
    std::lock_guard guard(state().monitor.lock);
    for (size_t i = 0; i < 4; ++i) events[i] = state().monitor.events[i];
  }
  NotifyStatusWindow(state(), 0);
  EXPECT_FALSE(StatusMonitorRunning(state()));
  EXPECT_FALSE(state().monitor.thread.joinable());
  for (const auto& event : events) EXPECT_TRUE(event.expired());
  EXPECT_EQ(state().main_window.load(), 0u);
  EXPECT_EQ(state().dock_present.load(), 1u);
  std::array<uint8_t, 4> status{};
  EXPECT_TRUE(GetWatchStatus(state(), status));

  // Again with nothing running: only the window field changes.
  state().main_window = main_.handle();
  NotifyStatusWindow(state(), 0);
  EXPECT_EQ(state().main_window.load(), 0u);
  EXPECT_EQ(state().dock_present.load(), 1u);
}

TEST_P(StatusMonitorTest, AStopRightAfterTheStartNeverHangs) {
  for (int i = 0; i < 20; ++i) {
    NotifyStatusWindow(state(), main_.handle());
    NotifyStatusWindow(state(), 0);
    EXPECT_FALSE(StatusMonitorRunning(state())) << i;
  }
}

TEST_P(StatusMonitorTest, AMonitorThatCannotStartEndsQuietly) {
  // Three status requests refused: no events, no messages.
  rig_->SetHook([](uint32_t code, std::span<const uint8_t>, std::span<uint8_t>, uint32_t*, bool ok) {
    return code == dock::IOCTL_DOCK_GET_WATCH_STATUS ? false : ok;
  });
  NotifyStatusWindow(state(), main_.handle());
  ASSERT_TRUE(Pump([&] { return !StatusMonitorRunning(state()); }));
  EXPECT_EQ(rig_->Requests(dock::IOCTL_DOCK_GET_WATCH_STATUS), 3u);
  EXPECT_EQ(rig_->Requests(dock::IOCTL_DOCK_REGISTER_EVENTS), 0u);
  SettleBriefly();
  EXPECT_TRUE(main_.received().empty());
  StopStatusMonitor(state());

  // The registration refused: the watch was reported, then the thread ends; stopping closes
  // the events it made.
  rig_->ClearWire();
  rig_->SetHook([](uint32_t code, std::span<const uint8_t>, std::span<uint8_t>, uint32_t*, bool ok) {
    return code == dock::IOCTL_DOCK_REGISTER_EVENTS ? false : ok;
  });
  NotifyStatusWindow(state(), main_.handle());
  EXPECT_FALSE(WaitStatusMonitorListening(state(), 5000));
  ASSERT_TRUE(Pump([&] { return !StatusMonitorRunning(state()); }));
  ASSERT_TRUE(Pump([&] { return Slots(main_) == std::vector<uint32_t>{1}; }));
  EXPECT_NE(state().monitor.events[0], nullptr);
  StopStatusMonitor(state());
  EXPECT_EQ(state().monitor.events[0], nullptr);
}

TEST_P(StatusMonitorTest, ANewSearchStopsTheMonitorsOfTheOldStates) {
  DeviceList list;
  ASSERT_EQ(SearchDocks(list), 1u);
  DeviceState& found = *list.states[0];
  ASSERT_TRUE(OpenDevice(found) || found.dock_present.load() == 1);
  NotifyStatusWindow(found, main_.handle());
  ASSERT_TRUE(Pump([&] { return rig_->Requests(dock::IOCTL_DOCK_REGISTER_EVENTS) == 1; }));
  ASSERT_EQ(SearchDocks(list), 1u);
  EXPECT_FALSE(StatusMonitorRunning(*list.states[0]));
  ReleaseDocks(list);
}

INSTANTIATE_TEST_SUITE_P(Buses, StatusMonitorTest, ::testing::ValuesIn(testing::RigBuses()), testing::RigBusName);

// On the scripted clock the 300 ms wait takes no time and is seen among the sleeps.
TEST(StatusMonitorScriptedClockTest, WaitsAfterThePostToTheDownloadDialog) {
  auto clock = std::make_shared<platform::ScriptedClock>();
  platform::ScopedClock use_clock(clock);
  platform::ScriptedMessageLoop script;
  platform::RecordingWindow main, download;
  DockRig rig;
  ASSERT_TRUE(rig.ok());
  DeviceState& state = rig.state();
  ASSERT_TRUE(OpenDevice(state));
  NotifyStatusWindow(state, main.handle());
  ASSERT_TRUE(script.RunUntil([&] { return !main.received(WM_DOCK_STATUS).empty(); }));
  while (rig.Requests(dock::IOCTL_DOCK_REGISTER_EVENTS) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  state.download_dialog_window = download.handle();
  clock->ClearSleeps();
  const auto started = std::chrono::steady_clock::now();
  rig.model().RemoveWatch();
  ASSERT_TRUE(script.RunUntil([&] { return main.received(WM_DOCK_STATUS).size() == 2; }));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
  const auto sleeps = clock->sleeps();
  EXPECT_NE(std::find(sleeps.begin(), sleeps.end(), kDownloadDialogPostWaitMs), sleeps.end());
  EXPECT_EQ(download.received(WM_DOCK_STATUS).size(), 1u);
  StopStatusMonitor(state);
}

}  // namespace
}  // namespace cardlib
