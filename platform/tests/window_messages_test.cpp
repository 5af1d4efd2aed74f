// Window messages: posting from any thread, delivery on the owner's thread in posting order,
// timers by the process clock, modal dialog loops that keep everything flowing, and the
// terminal and scripted pumps that run them.
#include "platform/window_messages.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/last_error.hpp"
#include "platform/scripted_messages.hpp"
#include "platform/terminal_pump.hpp"
#include "platform/wait_cursor.hpp"

using namespace platform;

namespace {

constexpr uint32_t WM_DOCK_STATUS = WM_USER + 100;
constexpr uint32_t kConnectTimer = 1;

class WindowMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override { script_.pump().set_stall_limit(std::chrono::milliseconds(2000)); }

  std::vector<uint32_t> Numbers(const RecordingWindow& window) const {
    std::vector<uint32_t> numbers;
    for (const auto& m : window.received()) numbers.push_back(m.message);
    return numbers;
  }

  std::shared_ptr<ScriptedClock> clock_ = std::make_shared<ScriptedClock>();
  ScopedClock use_clock_{clock_};
  ScriptedMessageLoop script_;
};

// A dialog shaped like the card library's connection dialog: it waits for a status message with
// a 20-second timer, a slot-1 message makes the wait unlimited, and keys change nothing.
struct ConnectionDialog {
  WindowHandle handle = 0;
  std::vector<uint32_t> keys;
  std::atomic<WindowHandle>* published = nullptr;  // where another thread finds the dialog

  WindowProc Proc() {
    return [this](const Message& m) {
      switch (m.message) {
        case WM_INITDIALOG:
          handle = m.window;
          if (published != nullptr) published->store(m.window);
          SetTimer(m.window, kConnectTimer, 20000);
          break;
        case WM_DOCK_STATUS:
          KillTimer(m.window, kConnectTimer);
          if (m.wparam == 3) EndDialog(m.window, IDOK);
          else if (m.wparam != 1) EndDialog(m.window, IDCANCEL);
          break;
        case WM_TIMER:
          if (m.wparam == kConnectTimer) {
            KillTimer(m.window, kConnectTimer);
            EndDialog(m.window, IDCANCEL);
          }
          break;
        case WM_KEYDOWN:
          keys.push_back(m.wparam);  // swallowed
          break;
        default:
          break;
      }
    };
  }
};

}  // namespace

TEST_F(WindowMessagesTest, PostsFromManyThreadsArriveOnTheOwnerThreadInPostingOrder) {
  constexpr uint32_t kPerThread = 2000;
  std::vector<Message> got;
  bool all_on_owner = true;
  const auto owner = std::this_thread::get_id();
  MessageWindow window([&](const Message& m) {
    all_on_owner = all_on_owner && std::this_thread::get_id() == owner;
    got.push_back(m);
  });
  std::vector<std::thread> posters;
  for (uint32_t t = 0; t < 4; ++t)
    posters.emplace_back([&, t] {
      for (uint32_t i = 0; i < kPerThread; ++i) ASSERT_TRUE(PostMessage(window.handle(), WM_USER + t, i, 0xFFFFFFFFu - i));
    });
  EXPECT_TRUE(script_.RunUntil([&] { return got.size() == 4 * kPerThread; }));
  for (auto& poster : posters) poster.join();
  EXPECT_TRUE(all_on_owner);
  std::vector<uint32_t> next(4, 0);
  for (const auto& m : got) {
    const uint32_t t = m.message - WM_USER;
    ASSERT_LT(t, 4u);
    ASSERT_EQ(m.wparam, next[t]) << "each poster's messages keep their order";
    EXPECT_EQ(m.lparam, 0xFFFFFFFFu - m.wparam) << "both parameters carry 32 bits";
    ++next[t];
  }
}

TEST_F(WindowMessagesTest, PostingToAWindowThatIsGoneFailsAndChangesNothing) {
  int calls = 0;
  auto window = std::make_unique<MessageWindow>([&](const Message& m) {
    if (m.message != WM_DESTROY) ++calls;
  });
  const WindowHandle handle = window->handle();
  EXPECT_NE(handle, 0u);
  ASSERT_TRUE(PostMessage(handle, WM_DOCK_STATUS, 2, 0));
  window.reset();  // with a message still queued
  SetLastError(0);
  EXPECT_FALSE(PostMessage(handle, WM_DOCK_STATUS, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessage(0, WM_DOCK_STATUS, 1, 0));
  EXPECT_FALSE(SetTimer(handle, 1, 100));
  EXPECT_FALSE(IsWindow(handle));
  EXPECT_EQ(script_.DeliverPending(), 0u) << "the queued message went with its window";
  EXPECT_EQ(calls, 0);

  MessageWindow next([](const Message&) {});
  EXPECT_NE(next.handle(), handle) << "a handle is not handed out again at once";
}

TEST_F(WindowMessagesTest, WindowsOfALoopGoWithIt) {
  WindowHandle handle = 0;
  {
    MessageLoop inner(std::make_shared<TerminalPump>());
    handle = CreateMessageWindow([](const Message&) {});
    EXPECT_TRUE(PostMessage(handle, WM_USER, 0, 0));
    EXPECT_EQ(&CurrentMessageLoop(), &inner) << "a new loop stands in for the thread's loop";
  }
  EXPECT_EQ(&CurrentMessageLoop(), &script_.loop()) << "and the old one comes back";
  EXPECT_FALSE(PostMessage(handle, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(WindowMessagesTest, OnlyTheOwnerThreadDeliversAndDestroys) {
  RecordingWindow window;
  ASSERT_TRUE(PostMessage(window.handle(), WM_USER, 7, 0));
  std::thread([&] {
    EXPECT_FALSE(script_.loop().DeliverNext());
    EXPECT_FALSE(DestroyMessageWindow(window.handle()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  }).join();
  EXPECT_TRUE(window.received().empty());
  EXPECT_EQ(script_.DeliverPending(), 1u);
  EXPECT_EQ(window.received(), (std::vector<Message>{{window.handle(), WM_USER, 7, 0}}));
}

TEST_F(WindowMessagesTest, TimersFireByTheClockOncePerDueAndStopWhenKilled) {
  RecordingWindow window;
  ASSERT_TRUE(SetTimer(window.handle(), 1, 20000));
  clock_->Advance(19999);
  EXPECT_EQ(script_.DeliverPending(), 0u);
  clock_->Advance(1);
  EXPECT_EQ(script_.DeliverPending(), 1u);
  EXPECT_EQ(window.received(), (std::vector<Message>{{window.handle(), WM_TIMER, 1, 0}}));
  clock_->Advance(60000);
  EXPECT_EQ(script_.DeliverPending(), 1u) << "three periods late still fires once";
  clock_->Advance(19999);
  EXPECT_EQ(script_.DeliverPending(), 0u) << "and is next due one period after it fired";
  clock_->Advance(1);
  EXPECT_EQ(script_.DeliverPending(), 1u);
  ASSERT_TRUE(KillTimer(window.handle(), 1));
  clock_->Advance(100000);
  EXPECT_EQ(script_.DeliverPending(), 0u);
  EXPECT_FALSE(KillTimer(window.handle(), 1));
  EXPECT_EQ(window.received(WM_TIMER).size(), 3u);
}

TEST_F(WindowMessagesTest, TimerOrderPostedMessagesFirstThenTheMostOverdue) {
  RecordingWindow window;
  ASSERT_TRUE(SetTimer(window.handle(), 7, 300));
  ASSERT_TRUE(SetTimer(window.handle(), 8, 100));
  ASSERT_TRUE(SetTimer(window.handle(), 9, 0));  // the shortest period there is
  ASSERT_TRUE(SetTimer(window.handle(), 7, 50));  // set again: new period, counted from now
  clock_->Advance(400);
  ASSERT_TRUE(PostMessage(window.handle(), WM_USER, 1, 0));
  ASSERT_EQ(script_.loop().NextTimerDue(), std::optional<uint64_t>(10));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(script_.loop().DeliverNext());
  std::vector<std::pair<uint32_t, uint32_t>> order;
  for (const auto& m : window.received()) order.emplace_back(m.message, m.wparam);
  EXPECT_EQ(order, (std::vector<std::pair<uint32_t, uint32_t>>{
                       {WM_USER, 1}, {WM_TIMER, 9}, {WM_TIMER, 7}, {WM_TIMER, 8}}));
  EXPECT_EQ(script_.loop().NextTimerDue(), std::optional<uint64_t>(410));
}

TEST_F(WindowMessagesTest, DialogSeesItsLifeInOrderAndReturnsWhatEndedIt) {
  std::vector<uint32_t> life;
  std::promise<WindowHandle> opened;
  std::thread ender([future = opened.get_future()]() mutable {
    const WindowHandle dialog = future.get();
    EndDialog(dialog, 42);
  });
  const int32_t result = RunDialog([&](const Message& m) {
    life.push_back(m.message);
    if (m.message == WM_SHOWWINDOW && m.wparam == 1) opened.set_value(m.window);
  });
  ender.join();
  EXPECT_EQ(result, 42) << "ended from another thread";
  EXPECT_EQ(life, (std::vector<uint32_t>{WM_INITDIALOG, WM_SHOWWINDOW, WM_SHOWWINDOW, WM_DESTROY}));
  EXPECT_EQ(script_.loop().ActiveDialog(), 0u);
}

TEST_F(WindowMessagesTest, DialogEndedAtInitialisationIsNeverShown) {
  std::vector<Message> life;
  WindowHandle dialog = 0;
  const int32_t result = RunDialog([&](const Message& m) {
    life.push_back(m);
    if (m.message == WM_INITDIALOG) {
      dialog = m.window;
      EndDialog(m.window, IDCANCEL);
    }
  });
  EXPECT_EQ(result, IDCANCEL);
  ASSERT_EQ(life.size(), 2u);
  EXPECT_EQ(life[1].message, WM_DESTROY);
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_FALSE(EndDialog(dialog, IDOK));
  RecordingWindow plain;
  EXPECT_FALSE(EndDialog(plain.handle(), IDOK)) << "only dialogs end";
}

TEST_F(WindowMessagesTest, ModalLoopKeepsOtherWindowsPostsAndTimersFlowingAndNests) {
  RecordingWindow main;
  ASSERT_TRUE(SetTimer(main.handle(), 15, 15000));
  WindowHandle outer = 0;
  WindowHandle inner = 0;
  std::vector<WindowHandle> active;
  int32_t inner_result = 0;
  script_.Then([&] { PostMessage(main.handle(), WM_USER, 1, 0); });
  script_.Then([&] { clock_->Advance(15000); });
  script_.Then([&] { PostMessage(outer, WM_USER, 2, 0); });  // opens the inner dialog
  script_.Then([&] {
    active.push_back(script_.loop().ActiveDialog());
    PostMessage(main.handle(), WM_USER, 3, 0);
    PostMessage(outer, WM_USER, 4, 0);  // reaches the outer dialog while the inner runs
  });
  script_.Then([&] { EndDialog(inner, 7); });
  script_.Then([&] {
    active.push_back(script_.loop().ActiveDialog());
    EndDialog(outer, 8);
  });
  std::vector<uint32_t> outer_got;
  const int32_t result = RunDialog(
      [&](const Message& m) {
        if (m.message == WM_INITDIALOG) outer = m.window;
        if (m.message != WM_USER) return;
        outer_got.push_back(m.wparam);
        if (m.wparam == 2)
          inner_result = RunDialog(
              [&](const Message& n) {
                if (n.message == WM_INITDIALOG) inner = n.window;
              },
              outer);
      },
      main.handle());
  EXPECT_FALSE(script_.stalled());
  EXPECT_EQ(result, 8);
  EXPECT_EQ(inner_result, 7);
  EXPECT_EQ(outer_got, (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(active, (std::vector<WindowHandle>{inner, outer}));
  EXPECT_EQ(GetParent(outer), 0u) << "gone with the dialog";
  std::vector<std::pair<uint32_t, uint32_t>> main_got;
  for (const auto& m : main.received()) main_got.emplace_back(m.message, m.wparam);
  EXPECT_EQ(main_got, (std::vector<std::pair<uint32_t, uint32_t>>{{WM_USER, 1}, {WM_TIMER, 15}, {WM_USER, 3}}));
}

TEST_F(WindowMessagesTest, WhatFollowsTheEndOfADialogIsLeftToTheLoopOutsideIt) {
  RecordingWindow main;
  WindowHandle dialog = 0;
  script_.Then([&] {
    PostMessage(dialog, WM_DOCK_STATUS, 3, 0);
    PostMessage(main.handle(), WM_DOCK_STATUS, 1, 0);
  });
  const int32_t result = RunDialog([&](const Message& m) {
    if (m.message == WM_INITDIALOG) dialog = m.window;
    if (m.message == WM_DOCK_STATUS) EndDialog(m.window, IDOK);
  });
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(main.received().empty()) << "the caller of the dialog runs before later messages";
  EXPECT_EQ(script_.DeliverPending(), 1u);
  EXPECT_EQ(main.received().size(), 1u);
}

struct ConnectCase {
  const char* name;
  std::vector<uint32_t> slots;  // posted by the status thread, one after another
  uint64_t advance_before_last;  // virtual time that passes before the last slot
  int32_t result;
  uint64_t ends_at;  // virtual time when the dialog ended
};

class ConnectionDialogTest : public WindowMessagesTest, public ::testing::WithParamInterface<ConnectCase> {};

// The status monitor posts from its own thread; the dialog's keys are pressed by the script.
TEST_P(ConnectionDialogTest, EndsOnAPostedStatusOrItsTwentySecondTimer) {
  const ConnectCase& c = GetParam();
  RecordingWindow main;
  std::atomic<WindowHandle> published{0};
  ConnectionDialog dialog;
  dialog.published = &published;
  std::atomic<size_t> posted{0};
  std::atomic<bool> go_on{false};
  std::thread monitor([&] {
    while (published.load() == 0) std::this_thread::yield();
    for (size_t i = 0; i < c.slots.size(); ++i) {
      if (i + 1 == c.slots.size())
        while (!go_on.load()) std::this_thread::yield();
      EXPECT_TRUE(PostMessage(published.load(), WM_DOCK_STATUS, c.slots[i], 0));
      posted = i + 1;
    }
  });
  script_.PressKey(VK_RETURN);
  script_.PressKey(VK_ESCAPE);
  script_.When([&] { return posted.load() + 1 >= c.slots.size(); }, [&] { clock_->Advance(c.advance_before_last); });
  script_.Then([&] { go_on = true; });
  const int32_t result = RunDialog(dialog.Proc(), main.handle());
  monitor.join();
  EXPECT_FALSE(script_.stalled());
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(TickCount64(), c.ends_at);
  EXPECT_EQ(dialog.keys, (std::vector<uint32_t>{VK_RETURN, VK_ESCAPE})) << "keys reach the dialog and change nothing";
  EXPECT_TRUE(main.received().empty());
  EXPECT_FALSE(IsWindow(dialog.handle));
  EXPECT_FALSE(PostMessage(dialog.handle, WM_DOCK_STATUS, 3, 0)) << "the monitor's late post fails harmlessly";
}

INSTANTIATE_TEST_SUITE_P(
    Slots, ConnectionDialogTest,
    ::testing::Values(ConnectCase{"Connected", {3}, 0, IDOK, 0},
                      ConnectCase{"WatchRemoved", {2}, 5000, IDCANCEL, 5000},
                      ConnectCase{"NoReportTimesOut", {}, 20000, IDCANCEL, 20000},
                      ConnectCase{"AttachedWaitsWithoutLimit", {1, 3}, 60000, IDOK, 60000},
                      ConnectCase{"AttachedThenRemoved", {1, 0}, 25000, IDCANCEL, 25000}),
    [](const ::testing::TestParamInfo<ConnectCase>& param) { return std::string(param.param.name); });

TEST_F(WindowMessagesTest, SleepsOnTheOwnerThreadMoveTheTimersToo) {
  // Eleven refused connect attempts, 500 ms apart, before the dialog's timer starts.
  WindowHandle dialog = 0;
  const int32_t result = RunDialog([&](const Message& m) {
    if (m.message == WM_INITDIALOG) {
      dialog = m.window;
      for (int attempt = 0; attempt < 11; ++attempt) Sleep(500);
      SetTimer(m.window, kConnectTimer, 20000);
      PostMessage(m.window, WM_DOCK_STATUS, 2, 0);
    }
    if (m.message == WM_DOCK_STATUS) EndDialog(m.window, IDCANCEL);
    if (m.message == WM_TIMER) EndDialog(m.window, IDOK);
  });
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_EQ(TickCount64(), 5500u);
  EXPECT_EQ(clock_->sleeps(), std::vector<uint32_t>(11, 500));
}

TEST_F(WindowMessagesTest, TimersOfTheOwnerFireWhenAnotherThreadSleeps) {
  RecordingWindow main;
  ASSERT_TRUE(SetTimer(main.handle(), 1, 300));
  std::thread poller([] {
    for (int poll = 0; poll < 10; ++poll) Sleep(100);
  });
  EXPECT_TRUE(script_.RunUntil([&] { return TickCount64() == 1000 && main.received().size() >= 1; }));
  poller.join();
  script_.DeliverPending();
  EXPECT_GE(main.received(WM_TIMER).size(), 1u);
  EXPECT_LE(main.received(WM_TIMER).size(), 3u);
}

TEST_F(WindowMessagesTest, ScriptedLoopAdvancesToTimersWhenAskedAndStallsInsteadOfHanging) {
  script_.pump().set_advance_to_timers(true);
  ConnectionDialog dialog;
  EXPECT_EQ(RunDialog(dialog.Proc()), IDCANCEL);
  EXPECT_EQ(TickCount64(), 20000u) << "straight to the timer";
  script_.pump().set_advance_to_timers(false);

  script_.pump().set_stall_limit(std::chrono::milliseconds(50));
  const auto began = std::chrono::steady_clock::now();
  ConnectionDialog forgotten;
  EXPECT_EQ(RunDialog(forgotten.Proc()), -1) << "nobody ends it and nobody advances the clock";
  EXPECT_TRUE(script_.stalled());
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
  EXPECT_FALSE(IsWindow(forgotten.handle));
}

TEST_F(WindowMessagesTest, ConditionalStepWaitsForAnotherThread) {
  std::atomic<bool> ready{false};
  bool ran = false;
  script_.When([&] { return ready.load(); }, [&] { ran = true; });
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ready = true;
  });
  EXPECT_TRUE(script_.RunUntil([&] { return ran; }));
  late.join();
  EXPECT_EQ(script_.pump().steps_left(), 0u);
}

TEST(TerminalPumpTest, RealTimersAndPostsFromOtherThreadsWakeIt) {
  ASSERT_FALSE(CurrentClock()->scripted());
  MessageLoop loop(std::make_shared<TerminalPump>());
  std::vector<uint32_t> got;
  MessageWindow window([&](const Message& m) { got.push_back(m.message == WM_TIMER ? 0 : m.wparam); });
  ASSERT_TRUE(SetTimer(window.handle(), 1, 30));
  loop.RunUntil([&] { return !got.empty(); });
  EXPECT_EQ(got, std::vector<uint32_t>{0});
  KillTimer(window.handle(), 1);
  std::thread poster([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    PostMessage(window.handle(), WM_USER, 5, 0);
  });
  loop.RunUntil([&] { return got.size() == 2; });
  poster.join();
  EXPECT_EQ(got.back(), 5u);
}

TEST(TerminalPumpTest, ScriptedClockMovedByAnotherThreadFiresItsTimers) {
  auto clock = std::make_shared<ScriptedClock>();
  ScopedClock use(clock);
  MessageLoop loop(std::make_shared<TerminalPump>());
  int fired = 0;
  MessageWindow window([&](const Message& m) { fired += m.message == WM_TIMER; });
  ASSERT_TRUE(SetTimer(window.handle(), 1, 20000));
  std::thread mover([&] { clock->Advance(20000); });
  loop.RunUntil([&] { return fired == 1; });
  mover.join();
  EXPECT_EQ(clock->Now(), 20000u);
}

// A pump that only counts how it is woken; the test delivers.
class CountingPump final : public MessagePump {
 public:
  void Wake() override { ++wakes; }
  void WakeSoon() override { ++soon; }
  void Run(MessageLoop&, WindowHandle, const std::function<bool()>&) override {}
  std::atomic<int> wakes{0}, soon{0};
};

TEST(MessageLoopTest, QuietPostsKeepTheirPlaceAmongTheOthers) {
  auto pump = std::make_shared<CountingPump>();
  MessageLoop loop(pump);
  std::vector<uint32_t> got;
  MessageWindow window([&](const Message& m) { got.push_back(m.wparam); });
  const int before = pump->wakes;
  std::thread([h = window.handle()] {
    PostMessage(h, WM_USER, 1, 0);
    PostMessageQuietly(h, WM_USER, 2, 0);
    PostMessageQuietly(h, WM_USER + 1, 3, 0);
    PostMessage(h, WM_USER, 4, 0);
    PostMessageQuietly(h, WM_USER, 5, 0);
  }).join();
  EXPECT_EQ(pump->wakes - before, 2);
  EXPECT_EQ(pump->soon, 3);
  EXPECT_EQ(loop.DeliverPending(), 5u);
  EXPECT_EQ(got, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
  SetLastError(0);
  EXPECT_FALSE(PostMessageQuietly(0, WM_USER, 1, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(pump->soon, 3);
}

// An idle terminal loop is woken for a quiet post, and one busy with a stream of them delivers
// the last too, though nothing follows it.
TEST(TerminalPumpTest, QuietPostsReachAnIdleLoopAndABusyOneSoon) {
  ASSERT_FALSE(CurrentClock()->scripted());
  using Steady = std::chrono::steady_clock;
  std::atomic<WindowHandle> handle{0};
  std::atomic<uint32_t> last{0};
  std::atomic<bool> stop{false};
  std::thread owner([&] {
    MessageLoop loop(std::make_shared<TerminalPump>());
    MessageWindow window([&](const Message& m) {
      if (m.message == WM_USER + 1) stop = true;
      if (m.message == WM_USER) last = m.wparam + 1;
    });
    handle = window.handle();
    loop.RunUntil([&] { return stop.load(); });
  });
  while (handle.load() == 0) std::this_thread::yield();
  auto await = [&](uint32_t value) {
    const auto until = Steady::now() + std::chrono::seconds(5);
    while (last.load() != value && Steady::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(100));
    return last.load() == value;
  };
  // Idle: the loop has waited long enough to stop gathering.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(PostMessageQuietly(handle, WM_USER, 0, 0));
  EXPECT_TRUE(await(1)) << "an idle loop is woken for a quiet post";
  // A stream, a post every 20 microseconds, then nothing.
  for (uint32_t i = 1; i <= 2000; ++i) {
    ASSERT_TRUE(PostMessageQuietly(handle, WM_USER, i, 0));
    const auto until = Steady::now() + std::chrono::microseconds(20);
    while (Steady::now() < until) {
    }
  }
  EXPECT_TRUE(await(2001)) << "the last of a stream arrives though nothing follows it";
  PostMessage(handle, WM_USER + 1, 0, 0);
  owner.join();
}

TEST(MessageLoopTest, AThreadWithoutALoopGetsATerminalOneAtFirstUse) {
  std::thread([] {
    MessageLoop& loop = CurrentMessageLoop();
    EXPECT_EQ(&CurrentMessageLoop(), &loop);
    EXPECT_NE(dynamic_cast<TerminalPump*>(&loop.pump()), nullptr);
    int got = 0;
    MessageWindow window([&](const Message& m) { got += m.message == WM_USER; });
    std::thread([h = window.handle()] { PostMessage(h, WM_USER, 0, 0); }).join();
    loop.RunUntil([&] { return got == 1; });
    EXPECT_EQ(loop.owner(), std::this_thread::get_id());
  }).join();
}

TEST(WaitCursorTest, NestedScopesShowItOnceUntilTheLastCloses) {
  auto cursor = std::make_shared<RecordingCursor>();
  SetCursorPort(cursor);
  EXPECT_FALSE(WaitCursorShown());
  {
    WaitCursor outer;
    {
      WaitCursor inner;
      EXPECT_TRUE(WaitCursorShown());
    }
    EXPECT_TRUE(WaitCursorShown());
  }
  EXPECT_FALSE(WaitCursorShown());
  SetCursorPort(nullptr);
  { WaitCursor unseen; }
  EXPECT_EQ(cursor->changes(), (std::vector<bool>{true, false}));
}
