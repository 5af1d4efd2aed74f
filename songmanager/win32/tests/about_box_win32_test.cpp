// The about box as a Win32 dialog under Wine on Xvfb: the version texts are the ones the files'
// own version resources hold, read here without the platform's reader; the box moves when its
// background is dragged; OK and END close it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/loadable_module.hpp"
#include "platform/win32/face/win32_face.hpp"
#include "songmanager/win32/about_box_win32.hpp"
#include "songmanager/win32/tests/timed_steps.hpp"

namespace {

namespace fs = std::filesystem;
using songmanager::win32::AboutBoxWin32;

std::string Text(HWND window, int control) {
  wchar_t text[256] = {};
  ::GetDlgItemTextW(window, control, text, 256);
  return platform::win32::Utf8(text);
}

// The file's version as the system's own query gives it: the numbers of its fixed part, and
// the "FileVersion" text of the block its first translation names.
struct SystemVersion {
  std::string numbers, text;
};
SystemVersion ReadWithTheSystem(const fs::path& file) {
  SystemVersion v;
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return v;
  std::vector<BYTE> info(size);
  if (!::GetFileVersionInfoW(file.c_str(), 0, size, info.data())) return v;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed != nullptr) {
    char numbers[48];
    std::snprintf(numbers, sizeof numbers, "%u.%u.%u", static_cast<unsigned>(HIWORD(fixed->dwFileVersionMS)),
                  static_cast<unsigned>(LOWORD(fixed->dwFileVersionMS)), static_cast<unsigned>(HIWORD(fixed->dwFileVersionLS)));
    v.numbers = numbers;
  }
  WORD* translation = nullptr;
  if (::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
      length >= 4) {
    wchar_t path[64];
    std::swprintf(path, 64, L"\\StringFileInfo\\%04x%04x\\FileVersion", translation[0], translation[1]);
    wchar_t* text = nullptr;
    if (::VerQueryValueW(info.data(), path, reinterpret_cast<void**>(&text), &length) && text != nullptr)
      v.text = platform::win32::Utf8(text);
  }
  return v;
}

fs::path ThisProgram() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

LPARAM Screen(POINT p) { return MAKELPARAM(p.x, p.y); }

class AboutBoxWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    songmanager::testing::TimedSteps::Clear();
    fs::remove(songmanager::DockDriverFile());
  }
  void TearDown() override { fs::remove(songmanager::DockDriverFile()); }
  // Runs the box with `run` queued as its steps, 150 ms apart; what closed it.
  int Run(AboutBoxWin32& box, std::vector<std::function<void()>> run) {
    // Should a step fail to close the box, the last one does.
    run.push_back([&box] { ::EndDialog(box.window(), -2); });
    songmanager::testing::TimedSteps::Queue(std::move(run));
    return box.Run(nullptr);
  }
  fs::path library_ = platform::FolderOfRunningProgram() / "zolcard.dll";
};

TEST_F(AboutBoxWin32Test, TheBoxShowsTheVersionResourcesOfTheProgramTheLibraryAndTheDriver) {
  const SystemVersion library = ReadWithTheSystem(library_);
  const SystemVersion program = ReadWithTheSystem(ThisProgram());
  ASSERT_EQ(library.text, ZOLARIA_VERSION);
  ASSERT_EQ(library.numbers + "", std::string(ZOLARIA_VERSION).substr(0, library.numbers.size()));
  ASSERT_EQ(program.text, "7.6.5.4");
  ASSERT_EQ(program.numbers, "7.6.5");

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string driver;
  };
  const std::vector<Case> cases = {
      {"no driver installed", [] {}, "---"},
      // A driver file with a version resource: the library's file in its place.
      {"a driver installed",
       [this] {
         fs::create_directories(songmanager::DockDriverFile().parent_path());
         fs::copy_file(library_, songmanager::DockDriverFile(), fs::copy_options::overwrite_existing);
       },
       library.text},
      // A file without a version resource.
      {"a driver without a version",
       [] {
         fs::remove(songmanager::DockDriverFile());
         FILE* f = _wfopen(songmanager::DockDriverFile().c_str(), L"wb");
         std::fputs("MZ not really", f);
         std::fclose(f);
       },
       "---"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    AboutBoxWin32 box({ThisProgram(), library_, songmanager::DockDriverFile()});
    std::vector<std::string> shown;
    bool visible = false;
    const int closed = Run(box, {[&] {
      visible = ::IsWindowVisible(box.window()) != 0;
      for (int id : {1058, 1059, 1048, 1062, 1063, 1045, 1049, 1046, 1050}) shown.push_back(Text(box.window(), id));
      if (const char* shot = std::getenv("ZOLARIA_SCREENSHOT"); shot != nullptr && c.driver != "---")
        platform::win32::SaveWindowBitmap(box.window(), shot);
      ::PostMessageW(::GetDlgItem(box.window(), songmanager::kAboutOkButton), BM_CLICK, 0, 0);
    }});
    EXPECT_EQ(closed, songmanager::kAboutOkButton);
    EXPECT_TRUE(visible);
    const std::vector<std::string> expected = {"Zolaria",     "Version", program.text, "Link Module", "Version",
                                               "zolcard.dll", library.text, "zoldock.sys", c.driver};
    EXPECT_EQ(shown, expected);
  }
}

TEST_F(AboutBoxWin32Test, TheBackgroundDragsTheBoxAndEndAndEscapeCloseIt) {
  AboutBoxWin32 box({ThisProgram(), library_, songmanager::DockDriverFile()});
  RECT before = {}, after = {};
  LRESULT background_hit = 0, button_hit = 0, text_hit = 0;
  SIZE ok = {}, end = {};
  const auto press = [](DWORD flags) {
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dwFlags = flags;
    ::SendInput(1, &input, sizeof input);
  };
  const int closed = Run(box, {
      [&] {
        HWND w = box.window();
        ::GetWindowRect(w, &before);
        RECT r;
        ::GetWindowRect(::GetDlgItem(w, songmanager::kAboutOkButton), &r);
        ok = {r.right - r.left, r.bottom - r.top};
        button_hit = ::SendMessageW(::GetDlgItem(w, songmanager::kAboutOkButton), WM_NCHITTEST, 0,
                                    Screen({r.left + 5, r.top + 5}));
        ::GetWindowRect(::GetDlgItem(w, songmanager::kAboutEndButton), &r);
        end = {r.right - r.left, r.bottom - r.top};
        ::GetWindowRect(::GetDlgItem(w, 1058), &r);
        // A static text lets the hit through to the box.
        text_hit = ::SendMessageW(::GetDlgItem(w, 1058), WM_NCHITTEST, 0, Screen({r.left + 2, r.top + 2}));
        // A point of the background: below the texts, left of OK.
        const POINT grab = {before.left + 8, before.bottom - 8};
        ASSERT_EQ(::WindowFromPoint(grab), w);
        background_hit = ::SendMessageW(w, WM_NCHITTEST, 0, Screen(grab));
        ::SetCursorPos(grab.x, grab.y);
        press(MOUSEEVENTF_LEFTDOWN);
      },
      [&] { ::SetCursorPos(before.left + 28, before.bottom - 18); },
      [&] { ::SetCursorPos(before.left + 48, before.bottom - 28); },
      [&] { press(MOUSEEVENTF_LEFTUP); },
      [&] {
        ::GetWindowRect(box.window(), &after);
        ::PostMessageW(::GetDlgItem(box.window(), songmanager::kAboutEndButton), BM_CLICK, 0, 0);
      },
  });
  EXPECT_EQ(closed, songmanager::kAboutEndButton);
  EXPECT_EQ(background_hit, HTCAPTION);
  EXPECT_EQ(text_hit, HTTRANSPARENT);
  EXPECT_EQ(button_hit, HTCLIENT);
  EXPECT_EQ(ok.cx, 57);
  EXPECT_EQ(ok.cy, 20);
  EXPECT_EQ(end.cx, 17);
  EXPECT_EQ(end.cy, 17);
  EXPECT_EQ(after.left - before.left, 40) << "dragged by its background";
  EXPECT_EQ(after.top - before.top, -20);

  // Escape closes it too.
  AboutBoxWin32 again({ThisProgram(), library_, songmanager::DockDriverFile()});
  EXPECT_EQ(Run(again, {[&] { ::PostMessageW(::GetFocus(), platform::WM_KEYDOWN, platform::VK_ESCAPE, 0); }}), 2);
}

}  // namespace
