// The Win32 face under the system's own message loop (Wine in the Windows row's ctest).
#include <gtest/gtest.h>

#include <windows.h>
#include <dbt.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

// After the system's headers, whose macros of the platform's names it drops.
#include "platform/win32/face/win32_face.hpp"

#include "platform/device_notification.hpp"

namespace {

using platform::Message;
using platform::WM_USER;

TEST(Win32FaceTest, PostsFromAnotherThreadAndTimersComeThroughTheSystemLoop) {
  platform::win32::Win32MessageLoop messages;
  std::vector<uint32_t> got;
  int ticks = 0;
  platform::MessageWindow window([&](const Message& m) {
    if (m.message == WM_USER) got.push_back(m.wparam);
    if (m.message == platform::WM_TIMER) ++ticks;
  });
  std::thread poster([&] {
    for (uint32_t i = 0; i < 200; ++i) platform::PostMessage(window.handle(), WM_USER, i, 0);
  });
  ASSERT_TRUE(platform::SetTimer(window.handle(), 7, 20));
  messages.loop().RunUntil([&] { return got.size() == 200 && ticks >= 2; });
  poster.join();
  ASSERT_EQ(got.size(), 200u);
  for (uint32_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], i) << "posting order";
  EXPECT_GE(ticks, 2);
}

TEST(Win32FaceTest, NestedDialogsReturnBeforeWhatFollowsTheirEnd) {
  platform::win32::Win32MessageLoop messages;
  std::vector<std::string> order;
  platform::MessageWindow other([&](const Message& m) {
    if (m.message == WM_USER) order.push_back("other " + std::to_string(m.wparam));
  });
  const int32_t outer = platform::RunDialog([&](const Message& m) {
    if (m.message == platform::WM_INITDIALOG) platform::PostMessage(m.window, WM_USER, 0, 0);
    if (m.message == WM_USER) {
      const int32_t inner = platform::RunDialog([&](const Message& d) {
        if (d.message == platform::WM_INITDIALOG) platform::SetTimer(d.window, 1, 10);
        if (d.message == platform::WM_TIMER) {
          platform::KillTimer(d.window, 1);
          // Once the dialog has ended nothing more is delivered until its RunDialog has
          // returned, whether posted before the end or after it.
          platform::PostMessage(other.handle(), WM_USER, 1, 0);
          platform::EndDialog(d.window, 42);
          platform::PostMessage(other.handle(), WM_USER, 2, 0);
        }
      }, m.window);
      order.push_back("inner returned " + std::to_string(inner));
      platform::EndDialog(m.window, 7);
    }
  });
  EXPECT_EQ(outer, 7);
  messages.loop().DeliverPending();
  const std::vector<std::string> expected = {"inner returned 42", "other 1", "other 2"};
  EXPECT_EQ(order, expected);
}

TEST(Win32FaceTest, QuitEndsEveryLoopAndDialogsReturnMinusOne) {
  platform::win32::Win32MessageLoop messages;
  int32_t inner = 0;
  // A quit posted from inside a nested dialog ends it and the loop outside.
  const int32_t result = platform::RunDialog([&](const Message& m) {
    if (m.message == platform::WM_INITDIALOG) platform::PostMessage(m.window, WM_USER, 0, 0);
    if (m.message == WM_USER)
      inner = platform::RunDialog([&](const Message& d) {
        if (d.message == platform::WM_INITDIALOG) ::PostQuitMessage(3);
      }, m.window);
  });
  EXPECT_EQ(inner, -1);
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(messages.quit());
  EXPECT_EQ(messages.exit_code(), 3);
  // The quit was taken from the queue once, by the outermost loop: none is left for the next.
  MSG left;
  EXPECT_FALSE(::PeekMessageA(&left, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

// Our messages flow while the system runs a modal loop of its own (a message box); the box's
// answer comes from its real button.
TEST(Win32FaceTest, MessagesFlowInsideAMessageBoxAndItsButtonAnswers) {
  platform::win32::Win32MessageLoop messages;
  std::atomic<int> delivered{0};
  platform::MessageWindow window([&](const Message& m) {
    if (m.message == WM_USER) ++delivered;
  });
  std::thread closer([&] {
    for (uint32_t i = 0; i < 50; ++i) platform::PostMessage(window.handle(), WM_USER, i, 0);
    HWND box = nullptr;
    for (int tries = 0; tries < 3000 && (box == nullptr || delivered < 50); ++tries) {
      box = ::FindWindowA(nullptr, "Zolaria face test");
      ::Sleep(10);
    }
    if (box != nullptr) ::PostMessageA(box, 0x0111 /* WM_COMMAND */, IDNO, 0);
  });
  platform::win32::Win32MessageBox boxes;
  const auto answer = boxes.Show({"Delete the song?", "Zolaria face test", platform::MessageIcon::Question,
                                  platform::MessageButtons::YesNo});
  closer.join();
  EXPECT_EQ(delivered.load(), 50) << "delivered while the box's own loop ran";
  EXPECT_EQ(answer, platform::MessageAnswer::No);
}

TEST(Win32FaceTest, FiltersBecomeTheSystemsFilterText) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"MP3 files|*.mp3|All files|*.*||", "MP3 files\0*.mp3\0All files\0*.*\0\0"s},
      {"Patterns|*.chr", "Patterns\0*.chr\0\0"s},
      {"Patterns|*.chr|Dangling||", "Patterns\0*.chr\0\0"s},
      {"", "\0\0"s},
      {"||MP3|*.mp3", "\0\0"s},
  };
  for (const auto& [filter, expected] : cases) EXPECT_EQ(platform::win32::SystemFilter(filter), expected) << filter;
}

TEST(Win32FaceTest, SystemDeviceNoticesOfTheClassReachThePlatformsWindows) {
  platform::win32::Win32MessageLoop messages;
  const platform::Guid dock = {0x291AE501, 0x7686, 0x11D3, {0x85, 0x40, 0x00, 0x00, 0xF4, 0xAE, 0x44, 0x24}};
  const platform::Guid other_class = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
  EXPECT_FALSE(platform::DeviceChangesTold(dock));
  platform::win32::SystemDeviceChanges notices(dock);
  ASSERT_TRUE(notices.registered()) << "RegisterDeviceNotification: " << ::GetLastError();
  EXPECT_TRUE(platform::DeviceChangesTold(dock));

  std::vector<uint32_t> events;
  platform::MessageWindow window([&](const Message& m) {
    if (m.message == platform::WM_DEVICECHANGE) events.push_back(m.wparam);
  });
  ASSERT_NE(platform::RegisterDeviceNotification(window.handle(), dock), 0u);

  auto tell = [&](const platform::Guid& g, WPARAM event) {
    DEV_BROADCAST_DEVICEINTERFACE_A notice = {};
    notice.dbcc_size = sizeof notice;
    notice.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    notice.dbcc_classguid = {g.data1, g.data2, g.data3, {}};
    for (int i = 0; i < 8; ++i) notice.dbcc_classguid.Data4[i] = g.data4[static_cast<size_t>(i)];
    ::SendMessageA(notices.window(), 0x0219 /* WM_DEVICECHANGE */, event, reinterpret_cast<LPARAM>(&notice));
  };
  tell(dock, 0x8000);          // arrival
  tell(other_class, 0x8000);   // another class: not the dock's windows' business
  tell(dock, 0x0007);          // node changes name no device
  tell(dock, 0x8004);          // removal
  messages.loop().DeliverPending();
  const std::vector<uint32_t> expected = {platform::DBT_DEVICEARRIVAL, platform::DBT_DEVICEREMOVECOMPLETE};
  EXPECT_EQ(events, expected);
}

TEST(Win32FaceTest, AWaitCursorAskedForOnAnotherThreadShowsOnTheGuiThread) {
  platform::win32::Win32MessageLoop messages;
  platform::win32::Win32WaitCursor cursor;
  std::thread([&] { cursor.ShowWaitCursor(true); }).join();
  EXPECT_FALSE(cursor.showing()) << "not before the GUI thread takes it";
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageA(&message);
  EXPECT_TRUE(cursor.showing());
  cursor.ShowWaitCursor(false);
  EXPECT_FALSE(cursor.showing());
}

}  // namespace
