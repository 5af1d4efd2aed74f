// The popup menus and the progress dialog as the system's under Wine on Xvfb, over the song
// manager with a card library in memory: the system's menu holds the core's entries, greyed as
// the state says; an entry chosen with the keyboard runs its command; Cancel in the progress
// dialog stops the work; the folder browser gives the folder chosen in it.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/face/win32_face.hpp"

#include "platform/message_box.hpp"
#include "platform/scripted_messages.hpp"
#include "songmanager/songlist/song_manager.hpp"
#include "songmanager/tests/fake_card_library.hpp"
#include "songmanager/tests/songs_on_card.hpp"
#include "songmanager/win32/tests/timed_steps.hpp"
#include "songmanager/win32/watch_menus_win32.hpp"
#include "testing/temp_folder.hpp"

namespace {

using namespace songmanager;
using songmanager::testing::FakeCardLibrary;
using songmanager::win32::WatchMenusWin32;
namespace fs = std::filesystem;

void Queue(std::vector<std::function<void()>> run) { songmanager::testing::TimedSteps::Queue(std::move(run)); }

std::string Text(HWND window, int control) {
  wchar_t text[256] = {};
  ::GetDlgItemTextW(window, control, text, 256);
  return platform::win32::Utf8(text);
}

// The main window's part: the progress of the core's work goes to the menus' dialog.
class ForwardingView final : public SongManagerView {
 public:
  int ChooseDock(const std::vector<std::string>&) override { return 0; }
  void CloseMainWindow() override {}
  void Changed(uint32_t) override {}
  bool Progress(const std::string& label, uint64_t done, uint64_t total) override {
    if (on_progress) on_progress();
    return menus != nullptr ? menus->Progress(label, done, total) : true;
  }
  void ProgressFinished() override {
    if (menus != nullptr) menus->ProgressFinished();
  }
  WatchMenusWin32* menus = nullptr;
  std::function<void()> on_progress;
};

class WatchMenusWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetMessageBoxPort(boxes_);
    fs::create_directories(out_);
    manager_.Initialise({{"(music)", music_.string(), kImageFixedDrive}}, {folder_.path()});
    manager_.OnFirstShow();
    Attach(true);
    ASSERT_TRUE(manager_.connected());
    owner_ = ::CreateWindowExW(0, L"STATIC", L"Zolaria", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr,
                               nullptr, nullptr);
    menus_ = std::make_unique<WatchMenusWin32>(owner_, manager_);
    view_.menus = menus_.get();
    songmanager::testing::TimedSteps::Clear();
  }
  void TearDown() override {
    view_.menus = nullptr;
    menus_.reset();
    ::DestroyWindow(owner_);
    platform::SetMessageBoxPort(nullptr);
  }
  void Attach(bool attached) {
    platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, attached ? kSlotWatchAttached : kSlotWatchRemoved, 0);
    messages_.loop().DeliverPending();
  }
  void Select(std::vector<int> rows) {
    manager_.SetSelectedRows(std::move(rows));
    manager_.OnSongSelectionChanged();
  }
  // The menu's items as the system holds them: text, "-" for a separator, "(grey)" after a greyed one.
  static std::vector<std::string> Items(HMENU menu) {
    std::vector<std::string> items;
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
      const UINT state = ::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
      if (state & MF_SEPARATOR) {
        items.push_back("-");
        continue;
      }
      wchar_t text[128] = {};
      ::GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
      const UINT id = ::GetMenuItemID(menu, i);
      items.push_back(std::to_string(id) + " " + platform::win32::Utf8(text) + (state & MF_GRAYED ? " (grey)" : ""));
    }
    ::DestroyMenu(menu);
    return items;
  }
  // Keys to the open menu, as the keyboard gives them to the thread that tracks it.
  static std::function<void()> Key(WPARAM key) {
    return [key] {
      HWND menu = ::FindWindowW(L"#32768", nullptr);
      ::PostMessageW(menu != nullptr ? menu : ::GetFocus(), platform::WM_KEYDOWN, key, 0);
    };
  }

  platform::win32::Win32MessageLoop messages_;
  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  zolaria::testing::TempFolder folder_;
  fs::path music_ = folder_.path() / "music";
  fs::path out_ = folder_.path() / "out";
  FakeCardLibrary library_;
  songmanager::testing::SongsOnCard songs_{music_, library_};
  ForwardingView view_;
  SongManager manager_{library_, view_, SettingsFile(folder_.path() / "zolsync.ini")};
  HWND owner_ = nullptr;
  std::unique_ptr<WatchMenusWin32> menus_;
};

TEST_F(WatchMenusWin32Test, TheSystemsMenusHoldTheEntriesGreyedAsTheStateSays) {
  const FolderTree& tree = manager_.tree();
  const TreeItemId drive = tree.item(tree.root())->children.at(0);
  const TreeItemId file = tree.FindChild(drive, " one.mp3");
  ASSERT_NE(file, 0u);
  const std::string save = "32774 Save to PC...", verify = "32775 Verify songs on the watch",
                    rebuild = "32776 Rebuild the PC record from the watch", hold = "32777 Make the watch hold this folder";
  const std::string grey = " (grey)";

  Select({0});
  EXPECT_EQ(Items(menus_->MakeSongMenu()), (std::vector<std::string>{save, verify, "-", rebuild}));
  EXPECT_EQ(Items(menus_->MakeTreeMenu(tree.item(drive))), std::vector<std::string>{hold});
  EXPECT_EQ(Items(menus_->MakeTreeMenu(tree.item(file))), std::vector<std::string>{hold + grey});
  EXPECT_EQ(Items(menus_->MakeTreeMenu(tree.item(tree.root()))), std::vector<std::string>{hold + grey});
  // A song that waits with "*" cannot be read back.
  library_.on_card = {1, 0};
  Select({1});
  EXPECT_EQ(Items(menus_->MakeSongMenu()), (std::vector<std::string>{save + grey, verify, "-", rebuild}));
  // Without the watch only the record can be rebuilt, and no folder be held.
  Attach(false);
  ASSERT_FALSE(manager_.connected());
  EXPECT_EQ(Items(menus_->MakeSongMenu()), (std::vector<std::string>{save + grey, verify + grey, "-", rebuild}));
  EXPECT_EQ(Items(menus_->MakeTreeMenu(tree.item(drive))), std::vector<std::string>{hold + grey});
}

TEST_F(WatchMenusWin32Test, AnEntryChosenInTheSystemsMenuRunsItsCommand) {
  Select({0});
  menus_->set_folder_chooser([this] { return std::optional<fs::path>(out_); });
  // Escape: nothing chosen, nothing runs.
  Queue({Key(platform::VK_ESCAPE)});
  EXPECT_EQ(menus_->ShowSongMenu({150, 150}), 0);
  EXPECT_EQ(library_.Count("ExReadSingleBlock"), 0u);
  // The first entry: Save to PC, into the folder the chooser gives.
  Queue({Key(0x28 /* VK_DOWN */), Key(platform::VK_RETURN)});
  EXPECT_EQ(menus_->ShowSongMenu({150, 150}), kSaveToPcCommand);
  EXPECT_EQ(songmanager::testing::ReadBytes(out_ / "one.mp3"), songs_.Audio(0));
  ASSERT_FALSE(boxes_->shown().empty());
  EXPECT_NE(boxes_->shown().back().text.find("Saved 1 of 1 songs to " + out_.string()), std::string::npos)
      << boxes_->shown().back().text;
  // The second: Verify.
  boxes_->Clear();
  Queue({Key(0x28 /* VK_DOWN */), Key(0x28 /* VK_DOWN */), Key(platform::VK_RETURN)});
  EXPECT_EQ(menus_->ShowSongMenu({150, 150}), kVerifyCommand);
  ASSERT_FALSE(boxes_->shown().empty());
  EXPECT_NE(boxes_->shown().back().text.find("Verified"), std::string::npos) << boxes_->shown().back().text;
  // The tree's menu over a file: its one entry is grey and choosing it runs nothing.
  const TreeItemId drive = manager_.tree().item(manager_.tree().root())->children.at(0);
  const size_t adds = library_.Count("AddSongData");
  boxes_->Clear();
  Queue({Key(0x28 /* VK_DOWN */), Key(platform::VK_RETURN), Key(platform::VK_ESCAPE)});
  EXPECT_EQ(menus_->ShowTreeMenu({150, 150}, manager_.tree().FindChild(drive, " one.mp3")), 0);
  EXPECT_TRUE(boxes_->shown().empty());
  EXPECT_EQ(library_.Count("AddSongData"), adds);
  EXPECT_EQ(::FindWindowW(L"#32768", nullptr) == nullptr || !::IsWindowVisible(::FindWindowW(L"#32768", nullptr)), true);
}

TEST_F(WatchMenusWin32Test, TheProgressDialogShowsTheStepAndItsCancelStopsTheWork) {
  // Directly: made at the first step, shown once the work has taken 300 ms, the owner disabled.
  ASSERT_TRUE(menus_->Progress("Reading one.mp3", 1, 4));
  HWND dialog = menus_->progress_window();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(::IsWindowVisible(dialog));
  EXPECT_FALSE(::IsWindowEnabled(owner_));
  ::Sleep(350);
  ASSERT_TRUE(menus_->Progress("Reading two.mp3", 3, 4));
  EXPECT_TRUE(::IsWindowVisible(dialog));
  EXPECT_EQ(Text(dialog, WatchMenusWin32::kProgressText), "Reading two.mp3");
  EXPECT_EQ(::SendDlgItemMessageW(dialog, WatchMenusWin32::kProgressBar, platform::WM_USER + 8 /* PBM_GETPOS */, 0, 0), 750);
  EXPECT_EQ(Text(dialog, WatchMenusWin32::kProgressCancel), "Cancel");
  // A click on Cancel, as the system delivers it: the next step says stop.
  ::PostMessageW(::GetDlgItem(dialog, WatchMenusWin32::kProgressCancel), BM_CLICK, 0, 0);
  EXPECT_FALSE(menus_->Progress("Reading two.mp3", 4, 4));
  menus_->ProgressFinished();
  EXPECT_EQ(menus_->progress_window(), nullptr);
  EXPECT_FALSE(::IsWindow(dialog));
  EXPECT_TRUE(::IsWindowEnabled(owner_));

  // Through the core: Cancel pressed while the songs are saved stops the save.
  Select({0, 1});
  int steps_seen = 0;
  view_.on_progress = [&] {
    if (++steps_seen == 1) return;
    if (HWND shown = menus_->progress_window()) ::PostMessageW(::GetDlgItem(shown, WatchMenusWin32::kProgressCancel), BM_CLICK, 0, 0);
  };
  const ExtraReport report = manager_.SaveSongsToPc(out_);
  EXPECT_FALSE(report.ok);
  EXPECT_GE(steps_seen, 2);
  EXPECT_FALSE(fs::exists(out_ / "two.mp3")) << "the stopped song leaves no file";
  EXPECT_EQ(menus_->progress_window(), nullptr);
  EXPECT_TRUE(::IsWindowEnabled(owner_));
}

TEST_F(WatchMenusWin32Test, TheSystemsFolderBrowserGivesTheFolderItOpenedAt) {
  const fs::path start = out_;
  std::optional<fs::path> chosen;
  Queue({[] {},
         [] {
           // The browser is the thread's dialog in front; its OK takes the folder selected.
           HWND browser = ::GetForegroundWindow();
           wchar_t name[64] = {};
           ::GetClassNameW(browser, name, 64);
           if (std::wstring(name) != L"#32770") browser = ::FindWindowW(L"#32770", nullptr);
           ::PostMessageW(browser, platform::WM_COMMAND, platform::IDOK, 0);
         }});
  chosen = platform::win32::ChooseFolder(owner_, kSaveToPcText, start);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_TRUE(fs::equivalent(*chosen, start)) << chosen->string();
  // Cancelled: nothing.
  Queue({[] {}, [] { ::PostMessageW(::FindWindowW(L"#32770", nullptr), platform::WM_COMMAND, platform::IDCANCEL, 0); }});
  EXPECT_FALSE(platform::win32::ChooseFolder(owner_, kSaveToPcText, start).has_value());
}

}  // namespace
