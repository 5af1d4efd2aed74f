// The connection dialog over the status monitor and zolpipe on the emulated dock, with the
// scripted message loop standing in for the user and (mostly) the scripted clock for time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cardlib/access/card_access.hpp"
#include "cardlib/testing/dock_rig.hpp"
#include "cardlib/testing/rig_buses.hpp"
#include "cardlib/dialogs/connection_dialog.hpp"
#include "cardlib/monitor/status_monitor.hpp"
#include "dock/interface/dock_protocol.hpp"
#include "dock/interface/request_codes.hpp"
#include "platform/clock.hpp"
#include "platform/message_box.hpp"
#include "platform/scripted_messages.hpp"
#include "platform/wait_cursor.hpp"

namespace cardlib {
namespace {

using testing::DockRig;

// What a dialog asked its view to do, in order.
class RecordingView final : public DialogView {
 public:
  struct Log {
    std::mutex lock;
    std::vector<std::string> calls;
    const DialogTemplate* dialog_template = nullptr;
    platform::WindowHandle parent = 0;
  };
  explicit RecordingView(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  void Open(platform::WindowHandle, platform::WindowHandle parent, const DialogTemplate& t) override {
    std::lock_guard guard(log_->lock);
    log_->calls.push_back("open " + std::to_string(t.id));
    log_->dialog_template = &t;
    log_->parent = parent;
  }
  void PlayAnimation(int control, int clip) override {
    Add("play " + std::to_string(control) + " " + std::to_string(clip));
  }
  void StopAnimation(int control) override { Add("stop " + std::to_string(control)); }
  void SetText(int control, const std::string& text) override { Add("text " + std::to_string(control) + " " + text); }
  void Close() override { Add("close"); }

 private:
  void Add(std::string call) {
    std::lock_guard guard(log_->lock);
    log_->calls.push_back(std::move(call));
  }
  std::shared_ptr<Log> log_;
};

// Delivers this thread's messages until `done` holds, which another thread makes true without
// posting anything (at most 5 s).
bool PumpUntil(platform::ScriptedMessageLoop& script, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    script.DeliverPending();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

const char kError111[] = "Communication with the watch failed. Check the connection with the watch.";
const char kErrorCaption[] = "VELTA Corvana Error Messages";

struct DialogRun {
  bool connected = false;
  std::chrono::steady_clock::duration took{};
};

class ConnectionDialogTest : public ::testing::TestWithParam<testing::RigBus> {
 protected:
  void SetUp() override {
    platform::SetMessageBoxPort(boxes_);
    platform::SetCursorPort(cursor_);
    SetDialogViewFactory([log = views_] { return std::make_unique<RecordingView>(log); });
  }
  void TearDown() override {
    if (rig_) StopStatusMonitor(rig_->state());
    SetDialogViewFactory(nullptr);
    platform::SetCursorPort(nullptr);
    platform::SetMessageBoxPort(nullptr);
  }
  void Make(uint32_t connect_delay_ms = 20, dock::emulator::DockFaults faults = {}) {
    testing::RigOptions options;
    options.bus = GetParam();
    options.connect_delay_ms = connect_delay_ms;
    rig_ = std::make_unique<DockRig>(options);
    ASSERT_TRUE(rig_->ok()) << rig_->error();
    rig_->model().SetFaults(faults);
    ASSERT_TRUE(OpenDevice(state()));
    NotifyStatusWindow(state(), main_.handle());
    ASSERT_TRUE(PumpUntil(script_, [&] { return rig_->Requests(dock::IOCTL_DOCK_REGISTER_EVENTS) == 1; }));
    script_.DeliverPending();
    main_.Clear();
  }
  DeviceState& state() { return rig_->state(); }
  bool DialogOpen() { return platform::IsWindow(state().connection_dialog_window.load()); }
  DialogRun Connect() {
    DialogRun run;
    const auto started = std::chrono::steady_clock::now();
    run.connected = ConnectWithDialog(state());
    run.took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(script_.stalled());
    EXPECT_EQ(script_.pump().steps_left(), 0u);
    return run;
  }
  void ExpectError111() {
    const auto shown = boxes_->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, kError111);
    EXPECT_EQ(shown[0].caption, kErrorCaption);
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Error);
    EXPECT_EQ(shown[0].buttons, platform::MessageButtons::Ok);
    EXPECT_EQ(state().connected_flag.load(), 0u);
  }
  std::vector<std::string> ViewCalls() {
    std::lock_guard guard(views_->lock);
    return views_->calls;
  }

  std::shared_ptr<platform::ScriptedClock> clock_ = std::make_shared<platform::ScriptedClock>();
  platform::ScopedClock use_clock_{clock_};
  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  std::shared_ptr<platform::RecordingCursor> cursor_ = std::make_shared<platform::RecordingCursor>();
  std::shared_ptr<RecordingView::Log> views_ = std::make_shared<RecordingView::Log>();
  platform::ScriptedMessageLoop script_;
  platform::RecordingWindow main_;
  std::unique_ptr<DockRig> rig_;
};

TEST_P(ConnectionDialogTest, TheConnectionReportEndsItWithOk) {
  Make();
  state().connected_flag = 0;
  const DialogRun run = Connect();
  EXPECT_TRUE(run.connected);
  EXPECT_EQ(state().connected_flag.load(), 1u);
  EXPECT_EQ(state().connection_dialog_window.load(), 0u);
  EXPECT_TRUE(boxes_->shown().empty());
  EXPECT_EQ(cursor_->changes(), (std::vector<bool>{true, false}));
  EXPECT_EQ(ViewCalls(), (std::vector<std::string>{"open 300", "play 310 136", "stop 310", "close"}));
  EXPECT_EQ(views_->parent, main_.handle());
  EXPECT_EQ(rig_->Requests(dock::IOCTL_DOCK_CONNECT), 1u);
  EXPECT_TRUE(main_.received(WM_DOCK_STATUS).empty()) << "the connection is the dialog's alone";
  EXPECT_TRUE(rig_->model().Status().ready());
}

TEST_P(ConnectionDialogTest, ADockThatReportsOnlyTheWatchKeepsItOpenPastTheTimeOut) {
  dock::emulator::DockFaults faults;
  faults.never_connect = true;
  Make(20, faults);
  // The dock reports a watch arriving (slot 1): the wait has no limit from then on.
  script_.When([&] { return DialogOpen(); }, [&] { state().monitor.events[1]->Set(); });
  script_.When([&] { return main_.received(WM_DOCK_STATUS).size() == 1; }, [&] { clock_->Advance(60000); });
  script_.Then([&] {
    EXPECT_TRUE(DialogOpen()) << "still waiting a minute later";
    rig_->model().RemoveWatch();
  });
  const DialogRun run = Connect();
  EXPECT_FALSE(run.connected);
  ExpectError111();
}

TEST_P(ConnectionDialogTest, ADockThatRefusesEveryConnectEndsItAfterElevenAttempts) {
  dock::emulator::DockFaults faults;
  faults.refuse_request = dock::DOCK_REQ_CONNECT;
  Make(20, faults);
  clock_->ClearSleeps();
  const uint64_t before = clock_->Now();
  const DialogRun run = Connect();
  EXPECT_FALSE(run.connected);
  EXPECT_EQ(rig_->Requests(dock::IOCTL_DOCK_CONNECT), 11u);
  const auto sleeps = clock_->sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), kConnectRetryWaitMs), 10);
  EXPECT_LT(clock_->Now() - before, 20000u) << "ended at once, not by the time-out";
  ExpectError111();
  EXPECT_EQ(ViewCalls().back(), "close");
}

TEST_P(ConnectionDialogTest, ADockThatNeverReportsTheConnectionTimesOutAfterTwentySeconds) {
  dock::emulator::DockFaults faults;
  faults.never_connect = true;
  Make(20, faults);
  uint64_t opened_at = 0;
  script_.When([&] { return DialogOpen(); }, [&] {
    opened_at = clock_->Now();
    clock_->Advance(kConnectionTimeoutMs - 1);
  });
  script_.Then([&] {
    EXPECT_TRUE(DialogOpen()) << "1 ms before the time-out";
    clock_->Advance(1);
  });
  const DialogRun run = Connect();
  EXPECT_FALSE(run.connected);
  EXPECT_EQ(clock_->Now() - opened_at, kConnectionTimeoutMs);
  ExpectError111();
}

TEST_P(ConnectionDialogTest, EnterAndEscapeChangeNothing) {
  Make(300);
  script_.When([&] { return DialogOpen(); }, [] {});
  script_.PressKey(platform::VK_ESCAPE);
  script_.PressKey(platform::VK_RETURN);
  script_.Command(platform::IDCANCEL);
  script_.Command(platform::IDOK);
  script_.Then([&] { EXPECT_TRUE(DialogOpen()); });
  const DialogRun run = Connect();
  EXPECT_TRUE(run.connected) << "the connection still ends it";
  EXPECT_TRUE(boxes_->shown().empty());
}

TEST_P(ConnectionDialogTest, TheWatchOrTheDockLeavingEndsItWithCancel) {
  dock::emulator::DockFaults faults;
  faults.never_connect = true;
  Make(20, faults);
  script_.When([&] { return DialogOpen(); }, [&] { rig_->model().RemoveWatch(); });
  EXPECT_FALSE(Connect().connected);
  ExpectError111();
  boxes_->Clear();

  rig_->model().InsertWatch();
  script_.When([&] { return DialogOpen(); }, [&] { rig_->Unplug(); });
  EXPECT_FALSE(Connect().connected);
  ExpectError111();
  // The monitor closes the device after it has told the dialog.
  EXPECT_TRUE(PumpUntil(script_, [&] { return !StatusMonitorRunning(state()); }));
  EXPECT_EQ(state().dock_present.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Buses, ConnectionDialogTest, ::testing::ValuesIn(testing::RigBuses()), testing::RigBusName);

#ifndef ZOLARIA_WITH_UMOCKDEV
// The same waits on the real clock, end to end (once, in process).
class ConnectionDialogRealClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetMessageBoxPort(boxes_);
    script_.pump().set_stall_limit(std::chrono::seconds(30));
  }
  void TearDown() override {
    StopStatusMonitor(rig_.state());
    platform::SetMessageBoxPort(nullptr);
  }
  void Start() {
    ASSERT_TRUE(rig_.ok());
    ASSERT_TRUE(OpenDevice(rig_.state()));
    NotifyStatusWindow(rig_.state(), main_.handle());
    ASSERT_TRUE(PumpUntil(script_, [&] { return rig_.Requests(dock::IOCTL_DOCK_REGISTER_EVENTS) == 1; }));
  }
  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  platform::ScriptedMessageLoop script_;
  platform::RecordingWindow main_;
  DockRig rig_;
};

TEST_F(ConnectionDialogRealClockTest, RefusedConnectAboutFiveSeconds) {
  Start();
  dock::emulator::DockFaults faults;
  faults.refuse_request = dock::DOCK_REQ_CONNECT;
  rig_.model().SetFaults(faults);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ConnectWithDialog(rig_.state()));
  const auto took = std::chrono::steady_clock::now() - started;
  // The dialog counts the system's tick in whole milliseconds: up to one less than this clock.
  EXPECT_GE(took, std::chrono::milliseconds(5000 - 1));
  EXPECT_LT(took, std::chrono::milliseconds(8000));
  EXPECT_EQ(boxes_->shown().size(), 1u);
}

TEST_F(ConnectionDialogRealClockTest, UnreportedConnectionTwentySeconds) {
  Start();
  dock::emulator::DockFaults faults;
  faults.never_connect = true;
  rig_.model().SetFaults(faults);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(ConnectWithDialog(rig_.state()));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, std::chrono::milliseconds(20000 - 1)) << "whole milliseconds of the tick, as above";
  EXPECT_LT(took, std::chrono::milliseconds(23000));
  EXPECT_FALSE(script_.stalled());
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].text, kError111);
}

#endif

}  // namespace
}  // namespace cardlib
