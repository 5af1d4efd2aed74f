// One zolsync per user and settings folder under Wine: the test program starts itself as
// zolsync would start (`--start FOLDER READY`), as a first that makes a minimised "Zolaria"
// window, or as a second start that must end at once, say so, and bring the first forward.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/win32/face/win32_face.hpp"
#include "songmanager/songlist/manager_texts.hpp"
#include "songmanager/win32/single_instance_win32.hpp"
#include "testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using songmanager::win32::SingleInstanceWin32;

constexpr int kSecondExit = 0, kFirstExit = 10;

// What zolsync.exe does at its start: claim, or raise the first and end.
int Start(const fs::path& settings, const std::wstring& ready) {
  SingleInstanceWin32 instance(settings);
  if (!instance.first()) return songmanager::win32::EndSecondStart(instance, std::cerr);
  HWND window = ::CreateWindowExW(0, L"STATIC", L"Zolaria", WS_POPUP | WS_VISIBLE, 50, 50, 300, 200, nullptr,
                                  nullptr, nullptr, nullptr);
  ::ShowWindow(window, SW_SHOWMINIMIZED);
  instance.SetWindow(window);
  HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str());
  ::SetEvent(event);
  ::CloseHandle(event);
  // Until the test closes the window.
  MSG message;
  while (::IsWindow(window) && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_CLOSE || (message.hwnd == window && message.message == WM_CLOSE)) break;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return kFirstExit;
}

fs::path ThisProgram() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// A start of the program as zolsync, its standard error into a file.
struct Started {
  PROCESS_INFORMATION process = {};
  HANDLE ready = nullptr;
  fs::path errors;
  ~Started() {
    if (process.hProcess != nullptr) {
      if (::WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(process.hProcess, 99);
      ::CloseHandle(process.hProcess);
      ::CloseHandle(process.hThread);
    }
    if (ready != nullptr) ::CloseHandle(ready);
  }
  bool Ready(DWORD ms = 30000) const { return ::WaitForSingleObject(ready, ms) == WAIT_OBJECT_0; }
  // The exit code once it ended within `ms`; -1 when it still runs.
  int Ended(DWORD ms = 30000) const {
    if (::WaitForSingleObject(process.hProcess, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
  }
  std::string Said() const {
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Its top-level "Zolaria" window.
  HWND Window() const {
    Look look = {process.dwProcessId, nullptr};
    ::EnumWindows(&Match, reinterpret_cast<LPARAM>(&look));
    return look.found;
  }
  struct Look {
    DWORD pid;
    HWND found;
  };
  static BOOL CALLBACK Match(HWND w, LPARAM l) {
    auto* look = reinterpret_cast<Look*>(l);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(w, &pid);
    wchar_t title[32] = {};
    ::GetWindowTextW(w, title, 32);
    if (pid != look->pid || std::wstring(title) != L"Zolaria") return TRUE;
    look->found = w;
    return FALSE;
  }
};

std::unique_ptr<Started> StartZolsync(const fs::path& settings, const fs::path& errors) {
  static int count = 0;
  auto started = std::make_unique<Started>();
  const std::wstring ready = L"zolsync-test-ready-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                             std::to_wstring(++count);
  started->ready = ::CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
  started->errors = errors;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE out = ::CreateFileW(errors.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = out;
  startup.hStdOutput = out;
  std::wstring command = L"\"" + ThisProgram().wstring() + L"\" --start \"" + settings.wstring() + L"\" " + ready;
  ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started->process);
  ::CloseHandle(out);
  return started;
}

TEST(SingleInstanceWin32Test, NamesFollowTheUserAndTheFolderAsTheSystemComparesIt) {
  const std::wstring a = songmanager::win32::InstanceName("C:\\Users\\Ann\\Zolaria", L"ann");
  EXPECT_EQ(a.rfind(L"Local\\zolsync-ann-", 0), 0u);
  EXPECT_EQ(songmanager::win32::InstanceName("c:\\users\\ANN\\zolaria\\", L"ann"), a);
  EXPECT_EQ(songmanager::win32::InstanceName("C:/Users/Ann/./Zolaria", L"ann"), a);
  EXPECT_NE(songmanager::win32::InstanceName("C:\\Users\\Ann\\Zolaria2", L"ann"), a);
  EXPECT_NE(songmanager::win32::InstanceName("C:\\Users\\Ann\\Zolaria", L"bob"), a);
  // A user name never leaves the session's namespace.
  EXPECT_EQ(songmanager::win32::InstanceName("C:\\x", L"a\\b c").find(L'\\', 6), std::wstring::npos);
}

TEST(SingleInstanceWin32Test, ASecondStartBringsTheFirstForwardAndEnds) {
  zolaria::testing::TempFolder folder;
  const fs::path settings = folder.path() / "config", other = folder.path() / "other";
  auto first = StartZolsync(settings, folder.path() / "first.txt");
  ASSERT_TRUE(first->Ready()) << first->Said();
  HWND window = first->Window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(::IsIconic(window));

  auto second = StartZolsync(settings, folder.path() / "second.txt");
  EXPECT_EQ(second->Ended(), kSecondExit);
  EXPECT_FALSE(second->Ready(0)) << "no window of its own";
  EXPECT_EQ(second->Said(), std::string(songmanager::kRaisedText) + "\n");
  EXPECT_FALSE(::IsIconic(window)) << "restored";
  EXPECT_TRUE(::IsWindowVisible(window));
  EXPECT_EQ(::GetForegroundWindow(), window) << "brought to the front";
  EXPECT_EQ(::GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0) << "in front, not left topmost";
  EXPECT_EQ(first->Ended(0), -1) << "the first runs on";

  // Another settings folder: a zolsync of its own.
  auto elsewhere = StartZolsync(other, folder.path() / "elsewhere.txt");
  EXPECT_TRUE(elsewhere->Ready()) << elsewhere->Said();
  EXPECT_EQ(elsewhere->Ended(0), -1);

  // The first killed: its mutex is abandoned, and the next start is the first again.
  ::TerminateProcess(first->process.hProcess, 1);
  ASSERT_EQ(first->Ended(), 1);
  auto again = StartZolsync(settings, folder.path() / "again.txt");
  EXPECT_TRUE(again->Ready()) << again->Said();
  // Closed normally, it lets go too.
  ::PostMessageW(again->Window(), WM_CLOSE, 0, 0);
  EXPECT_EQ(again->Ended(), kFirstExit);
  auto after = StartZolsync(settings, folder.path() / "after.txt");
  EXPECT_TRUE(after->Ready()) << after->Said();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--start") {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    const int code = count == 4 ? Start(wide[2], wide[3]) : 2;
    ::LocalFree(wide);
    return code;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
