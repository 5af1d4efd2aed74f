// zolsync.exe's main window under Wine on Xvfb, over the emulated watch (the dock rig: zolpipe in
// process, zolcard.dll's own Win32 dialogs): built from its template, driven by the messages and
// control notices the system's input makes (button clicks, tree and list selections, keys), with
// the library's questions answered by a script. The card's bytes are looked at after each write.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "songmanager/win32/main_window_win32.hpp"

#include "cardlib/layout/card_directory.hpp"
#include "cardlib/testing/dock_rig.hpp"
#include "platform/message_box.hpp"
#include "platform/utf8_path.hpp"
#include "platform/win32/face/win32_face.hpp"
#include "songmanager/songlist/zolcard_library.hpp"

namespace {

using namespace songmanager;
using songmanager::win32::MainWindow;
namespace fs = std::filesystem;

constexpr uint32_t kCardSize = 4u << 20;
constexpr char kDownloadCaption[] = "Downloading song data file to the watch.";

std::vector<uint8_t> Mp3(uint32_t bytes, uint8_t seed) {
  std::vector<uint8_t> data(bytes);
  for (uint32_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 31 + seed);
  const uint8_t header[] = {0xFF, 0xFB, 0x90, 0x64};  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz
  std::memcpy(data.data(), header, sizeof header);
  return data;
}

std::string Text(HWND window) {
  wchar_t text[512] = {};
  ::GetWindowTextW(window, text, 512);
  return platform::win32::Utf8(text);
}

std::string CellText(HWND list, int row, int column) {
  wchar_t text[512] = {};
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = 512;
  ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return platform::win32::Utf8(text);
}

// The song list as it shows: "number name" per row.
std::vector<std::string> Rows(HWND list) {
  std::vector<std::string> rows;
  const int n = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  for (int r = 0; r < n; ++r) rows.push_back(CellText(list, r, 0) + " " + CellText(list, r, 1));
  return rows;
}

// The captions of the dialogs the thread opened, as the system made them.
std::vector<std::string> g_dialogs;
LRESULT CALLBACK WatchCreations(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND) {
    const CREATESTRUCTW* made = reinterpret_cast<const CBT_CREATEWNDW*>(lparam)->lpcs;
    if ((made->style & WS_CHILD) == 0 && made->lpszName != nullptr && !IS_INTRESOURCE(made->lpszName))
      g_dialogs.push_back(platform::win32::Utf8(made->lpszName));
  }
  (void)wparam;
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

const char* const kHomeAtStart = std::getenv("ZOLARIA_HOME");

class MainWindowWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(kHomeAtStart, nullptr) << "run with ZOLARIA_HOME set to a folder the test may empty";
    fs::remove_all(home_);
    fs::create_directories(music_);
    platform::SetMessageBoxPort(boxes_);
    ASSERT_TRUE(ZolcardLibrary::SelectDialogViews(ZolcardLibrary::DialogViews::kWin32));
    cardlib::testing::RigOptions options;
    options.card_size = kCardSize;
    rig_ = std::make_unique<cardlib::testing::DockRig>(options);
    ASSERT_TRUE(rig_->ok()) << rig_->error();
    for (int i = 0; i < 3; ++i) {
      files_.push_back(Mp3(30000 + 7000 * static_cast<uint32_t>(i), static_cast<uint8_t>(i)));
      std::ofstream(music_ / ("song" + std::to_string(i) + ".mp3"), std::ios::binary)
          .write(reinterpret_cast<const char*>(files_.back().data()), static_cast<long>(files_.back().size()));
    }
    g_dialogs.clear();
    hook_ = ::SetWindowsHookExW(WH_CBT, &WatchCreations, nullptr, ::GetCurrentThreadId());
  }
  void TearDown() override {
    window_.reset();
    if (hook_ != nullptr) ::UnhookWindowsHookEx(hook_);
    rig_.reset();
    platform::SetMessageBoxPort(nullptr);
  }

  void Open(bool show = true, SettingsFile settings = SettingsFile()) {
    win32::WindowOptions options;
    options.settings = std::move(settings);
    options.drives = {{"(music)", music_.string(), kImageFixedDrive}};
    options.character_folders = {fs::path(ZOLARIA_DATA_DIR) / "chardata", home_ / "chardata"};
    options.quit_on_destroy = false;
    window_ = std::make_unique<MainWindow>(library_, options);
    ASSERT_NE(window_->window(), nullptr);
    if (show) window_->Show(SW_SHOW);
  }

  // Delivers what the system and the platform have for the thread until `done` holds.
  // Every message waiting is handled at least once, however slow the machine.
  bool PumpUntil(const std::function<bool()>& done, DWORD ms = 20000) {
    const DWORD start = ::GetTickCount();
    for (;;) {
      MSG message;
      while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
      }
      if (done()) return true;
      if (::GetTickCount() - start > ms) return false;
      ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
  }
  // Lets posted work settle: a selection's notice, a repaint.
  void Settle() {
    const DWORD start = ::GetTickCount();
    PumpUntil([&] { return ::GetTickCount() - start > 150; });
  }

  HWND Control(int id) { return window_->control(id); }
  std::vector<std::string> Columns(HWND list, int column) {
    std::vector<std::string> texts;
    const int n = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int r = 0; r < n; ++r) texts.push_back(CellText(list, r, column));
    return texts;
  }
  void SelectRow(HWND list, int row) {
    LVITEMW on = {};
    on.stateMask = on.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&on));
    Settle();
  }
  std::wstring Clipboard() {
    std::wstring text;
    if (!::OpenClipboard(nullptr)) return text;
    if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
      text = static_cast<const wchar_t*>(::GlobalLock(data));
      ::GlobalUnlock(data);
    }
    ::CloseClipboard();
    return text;
  }
  // A button clicked as the system's input clicks it.
  void Click(int id) {
    ASSERT_TRUE(::IsWindowEnabled(Control(id))) << id;
    ::PostMessageW(Control(id), BM_CLICK, 0, 0);
    Settle();
  }
  // The tree view's selection moved to one of the music folder's files.
  void PickFile(int i) {
    const auto& tree = window_->core().tree();
    const TreeItemId drive = tree.item(tree.root())->children.at(0);
    const TreeItemId file = tree.FindChild(drive, " song" + std::to_string(i) + ".mp3");
    ASSERT_NE(file, 0u);
    HTREEITEM item = window_->TreeItem(file);
    ASSERT_NE(item, nullptr) << "the drive's files are shown one level ahead";
    ::SendMessageW(Control(kTreeControl), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    Settle();
  }
  // Rows of the song list selected as a click selects them.
  void SelectRows(const std::vector<int>& rows) {
    HWND list = Control(kSongListControl);
    LVITEMW none = {};
    none.stateMask = LVIS_SELECTED;
    ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
    for (int r : rows) {
      LVITEMW on = {};
      on.stateMask = on.state = LVIS_SELECTED | LVIS_FOCUSED;
      ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&on));
    }
    Settle();
  }
  std::vector<std::string> Shown() { return Rows(Control(kSongListControl)); }

  cardlib::CardDirectory Directory() {
    const auto bytes = rig_->CardBytes(0, cardlib::kDirectorySize);
    return cardlib::ReadCardDirectory(
        std::span<const uint8_t, cardlib::kDirectorySize>(bytes.data(), cardlib::kDirectorySize), kCardSize);
  }
  // The card holds these files' bytes, in this order.
  void ExpectCard(const std::vector<int>& order) {
    const auto d = Directory();
    ASSERT_EQ(d.songs.size(), order.size());
    for (size_t k = 0; k < order.size(); ++k) {
      const auto& file = files_[static_cast<size_t>(order[k])];
      EXPECT_EQ(d.songs[k].entry.length, file.size()) << k;
      EXPECT_EQ(rig_->CardBytes(d.songs[k].entry.start, static_cast<uint32_t>(file.size())), file) << k;
    }
  }
  void StartConnected() {
    boxes_->Answer(platform::MessageAnswer::Yes);  // a fresh card: initialise it
    Open();
    ASSERT_TRUE(PumpUntil([&] { return window_->core().connected(); })) << rig_->LogText();
    Settle();
  }

  fs::path home_ = kHomeAtStart != nullptr ? fs::path(kHomeAtStart) : fs::path();
  fs::path music_ = home_ / "music";
  std::vector<std::vector<uint8_t>> files_;
  platform::win32::Win32MessageLoop messages_;
  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  std::unique_ptr<cardlib::testing::DockRig> rig_;
  ZolcardLibrary library_;
  std::unique_ptr<MainWindow> window_;
  HHOOK hook_ = nullptr;
};

TEST_F(MainWindowWin32Test, TheControlsStandWhereTheTemplatePutsThem) {
  Open();
  HWND w = window_->window();
  EXPECT_EQ(Text(w), "Zolaria");
  EXPECT_EQ(::GetWindowLongPtrW(w, GWL_STYLE) & WS_CAPTION, 0) << "no title bar";
  EXPECT_NE(::GetWindowLongPtrW(w, GWL_STYLE) & WS_SYSMENU, 0);
  RECT client;
  ::GetClientRect(w, &client);
  RECT whole = {0, 0, kMainWindowWidth, kMainWindowHeight};
  ::MapDialogRect(w, &whole);
  EXPECT_EQ(client.right, whole.right);
  EXPECT_EQ(client.bottom, whole.bottom);
  const auto at = [&](int id) {
    RECT r;
    ::GetWindowRect(Control(id), &r);
    ::MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&r), 2);
    return r;
  };
  // The system places each control by its template's place and size in dialog units.
  for (int id : {kTreeControl, kSongListControl, kFreeMemoryText, kTotalMemoryText, kCharacterCaptionText}) {
    const TemplateControl* c = FindTemplateControl(id);
    RECT expected = {c->x, c->y, c->width, c->height};
    ::MapDialogRect(w, &expected);
    const RECT got = at(id);
    EXPECT_EQ(got.left, expected.left) << id;
    EXPECT_EQ(got.top, expected.top) << id;
    EXPECT_EQ(got.right - got.left, expected.right) << id;
    EXPECT_EQ(got.bottom - got.top, expected.bottom) << id;
  }
  // Each bitmap button is its picture's size, at its template place.
  for (const ButtonFace& b : kButtonFaces) {
    const TemplateControl* c = FindTemplateControl(b.id);
    const RECT got = at(b.id);
    EXPECT_EQ(got.right - got.left, c->width) << b.id;
    EXPECT_EQ(got.bottom - got.top, c->height) << b.id;
  }
  // The information view inside its frame, MP3TAG below it; the song list's columns.
  const TemplateControl* f = FindTemplateControl(kInfoFrame);
  RECT frame = {f->x, f->y, f->x + f->width, f->y + f->height};
  ::MapDialogRect(w, &frame);
  const RECT info = at(kInfoView), tag = at(kMp3TagButton);
  EXPECT_GT(info.left, frame.left);
  EXPECT_LT(info.right, frame.right);
  EXPECT_GT(info.top, frame.top);
  EXPECT_GT(tag.top, info.bottom);
  EXPECT_LT(tag.bottom, frame.bottom);
  HWND header = reinterpret_cast<HWND>(::SendMessageW(Control(kSongListControl), LVM_GETHEADER, 0, 0));
  EXPECT_EQ(::SendMessageW(header, HDM_GETITEMCOUNT, 0, 0), 4);
  EXPECT_EQ(::SendMessageW(Control(kSongListControl), LVM_GETCOLUMNWIDTH, 1, 0), 130);
  // Without a watch: the memory labels say "KB ", the state buttons are grey, the tree shows the
  // drive with its files, the file types and the characters are listed.
  EXPECT_EQ(Text(Control(kFreeMemoryText)), "KB ");
  EXPECT_FALSE(::IsWindowEnabled(Control(kDeleteButton)));
  // Before the dock search: the status line's advice is Windows's (WinUSB, not udev).
  EXPECT_EQ(Text(Control(kStatusLine)), kNoDockStatus);
  EXPECT_NE(Text(Control(kStatusLine)).find("WinUSB"), std::string::npos);
  EXPECT_EQ(::SendMessageW(Control(kTreeControl), TVM_GETCOUNT, 0, 0), 5) << "Computer, (music), three songs";
  EXPECT_EQ(::SendMessageW(Control(kFileTypeControl), CB_GETCOUNT, 0, 0),
            static_cast<LRESULT>(window_->core().file_types().size()));
  EXPECT_EQ(Text(Control(kFileTypeControl)), "MP3 file (*.mp3)") << "the first line chosen";
  EXPECT_EQ(::SendMessageW(Control(kCharacterList), LB_GETCOUNT, 0, 0),
            static_cast<LRESULT>(window_->core().character_lines().size()));
  EXPECT_EQ(window_->core().character_lines().size(), 5u) << "none and the four installed patterns";
  // The twelve tooltips, each with its button's text.
  HWND tips = window_->tooltips();
  ASSERT_NE(tips, nullptr);
  EXPECT_EQ(::SendMessageW(tips, platform::WM_USER + 13 /* TTM_GETTOOLCOUNT */, 0, 0), 12);
  for (const ButtonFace& b : kButtonFaces) {
    wchar_t text[128] = {};
    TTTOOLINFOW tool = {};
    tool.cbSize = sizeof tool;
    tool.hwnd = w;
    tool.uId = reinterpret_cast<UINT_PTR>(Control(b.id));
    tool.lpszText = text;
    ::SendMessageW(tips, platform::WM_USER + 56 /* TTM_GETTEXTW */, 128, reinterpret_cast<LPARAM>(&tool));
    EXPECT_EQ(platform::win32::Utf8(text), b.tip) << b.id;
  }
  // Dragged by its background: every point between the controls answers "caption".
  POINT between = {frame.left + 2, frame.top + 2};
  ::ClientToScreen(w, &between);
  EXPECT_EQ(::SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(between.x, between.y)), HTCAPTION);
}

TEST_F(MainWindowWin32Test, SongsGoToTheWatchThroughTheWindowsButtons) {
  StartConnected();
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(Text(Control(kTotalMemoryText)), "4096 KB ");
  EXPECT_EQ(Text(Control(kFreeMemoryText)), std::to_string((kCardSize - 0x4200) / 1024) + " KB ");
  EXPECT_TRUE(::IsWindowEnabled(Control(kRenewalButton)));
  EXPECT_EQ(window_->status_colour(), 0x00FF00u) << "the status line is green while the card is connected";

  // A file picked in the tree: analysed, its frame green, its tag in the information view; sent.
  PickFile(0);
  EXPECT_EQ(window_->TreeFrameColour(), kFrameGreen);
  EXPECT_EQ(window_->SongFrameColour(), 0u);
  EXPECT_EQ(CellText(Control(kInfoView), 0, 0), window_->core().info_rows().at(0).title);
  Click(kToMmcButton);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1* song0.mp3"}));
  // The next one with a character: the line of the list, then SELECT.
  PickFile(1);
  ::SendMessageW(Control(kCharacterList), LB_SETCURSEL, 1, 0);
  Click(kSelectButton);
  Click(kToMmcButton);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1* song0.mp3", "2* song1.mp3"}));
  EXPECT_TRUE(Directory().songs.empty()) << "nothing written before the update";

  // RENEWAL: zolcard.dll's download dialog runs and the songs are written.
  Click(kRenewalButton);
  ASSERT_TRUE(PumpUntil([&] { return Shown() == std::vector<std::string>{"1 song0.mp3", "2 song1.mp3"}; }))
      << rig_->LogText();
  EXPECT_NE(std::find(g_dialogs.begin(), g_dialogs.end(), kDownloadCaption), g_dialogs.end());
  ExpectCard({0, 1});
  std::ifstream in(window_->core().character_lines()[1].path, std::ios::binary);
  const std::vector<uint8_t> chr{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GE(chr.size(), 128u);
  EXPECT_EQ(rig_->CardBytes(cardlib::kAnimationAreaAddress + 128, 128),
            std::vector<uint8_t>(chr.begin(), chr.begin() + 128));

  // A watch song selected: its frame green, the move buttons on; LISTUP moves it, then written.
  PickFile(2);
  Click(kToMmcButton);
  SelectRows({2});
  EXPECT_EQ(window_->SongFrameColour(), kFrameGreen);
  EXPECT_EQ(window_->TreeFrameColour(), 0u);
  Click(kListUpButton);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1 song0.mp3", "2* song2.mp3", "3 song1.mp3"}));
  EXPECT_EQ(::SendMessageW(Control(kSongListControl), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1)
      << "the moved row stays selected";
  Click(kListDownButton);
  Click(kListUpButton);
  Click(kRenewalButton);
  ASSERT_TRUE(PumpUntil([&] { return Shown().at(1) == "2 song2.mp3"; })) << rig_->LogText();
  ExpectCard({0, 2, 1});

  // The Delete key in the song list deletes the selected song at once.
  SelectRows({0});
  NMLVKEYDOWN key = {};
  key.hdr = {Control(kSongListControl), static_cast<UINT_PTR>(kSongListControl), static_cast<UINT>(LVN_KEYDOWN)};
  key.wVKey = VK_DELETE;
  ::SendMessageW(window_->window(), WM_NOTIFY, kSongListControl, reinterpret_cast<LPARAM>(&key));
  Settle();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1 song2.mp3", "2 song1.mp3"}));
  ExpectCard({2, 1});
  // DELETE on the last one.
  SelectRows({1});
  Click(kDeleteButton);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1 song2.mp3"}));
  ExpectCard({2});

  // Enter and Escape close nothing.
  for (WPARAM k : {WPARAM{platform::VK_RETURN}, WPARAM{platform::VK_ESCAPE}}) {
    ::PostMessageW(Control(kSongListControl), platform::WM_KEYDOWN, k, 0);
    ::PostMessageW(window_->window(), platform::WM_KEYDOWN, k, 0);
  }
  Settle();
  EXPECT_FALSE(window_->closed());
  // Tab moves the focus on from the song list, as the dialog manager does.
  ::SetFocus(Control(kSongListControl));
  ::PostMessageW(Control(kSongListControl), platform::WM_KEYDOWN, VK_TAB, 0);
  Settle();
  EXPECT_NE(::GetFocus(), Control(kSongListControl));
  EXPECT_TRUE(::IsChild(window_->window(), ::GetFocus()));

  // INIT: the library asks first; yes formats the card.
  boxes_->Answer(platform::MessageAnswer::Yes);
  Click(kInitButton);
  ASSERT_TRUE(PumpUntil([&] { return Shown().empty(); })) << rig_->LogText();
  EXPECT_TRUE(Directory().songs.empty());
  EXPECT_TRUE(window_->core().connected());

  // END with a song pending: Cancel stays, No closes without writing it.
  PickFile(0);
  Click(kToMmcButton);
  boxes_->Answer(platform::MessageAnswer::Cancel);
  Click(kEndButton);
  EXPECT_FALSE(window_->closed());
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1* song0.mp3"}));
  boxes_->Answer(platform::MessageAnswer::No);
  Click(kEndButton);
  EXPECT_TRUE(window_->closed());
  EXPECT_FALSE(::IsWindow(window_->window()));
  EXPECT_TRUE(Directory().songs.empty());
  std::vector<std::string> asked;
  for (const auto& box : boxes_->shown()) asked.push_back(box.text);
  ASSERT_GE(asked.size(), 3u);
  EXPECT_EQ(asked[asked.size() - 1], kExitQuestion);
  EXPECT_EQ(asked[asked.size() - 2], kExitQuestion);
  EXPECT_TRUE(fs::exists(home_ / "config" / "zolsync.ini")) << "the shutdown saved the settings";
}

TEST_F(MainWindowWin32Test, TheWatchLeavingAndComingBackEmptiesAndRefillsTheWindow) {
  StartConnected();
  PickFile(1);
  Click(kToMmcButton);
  Click(kRenewalButton);
  ASSERT_TRUE(PumpUntil([&] { return Shown() == std::vector<std::string>{"1 song1.mp3"}; })) << rig_->LogText();

  rig_->model().RemoveWatch();
  ASSERT_TRUE(PumpUntil([&] { return !window_->core().connected(); })) << rig_->LogText();
  Settle();
  EXPECT_TRUE(Shown().empty());
  EXPECT_EQ(Text(Control(kFreeMemoryText)), "KB ");
  EXPECT_EQ(Text(Control(kTotalMemoryText)), "KB ");
  for (int id : {kDeleteButton, kRenewalButton, kInitButton, kToMmcButton, kListUpButton})
    EXPECT_FALSE(::IsWindowEnabled(Control(id))) << id;
  EXPECT_EQ(Text(Control(kStatusLine)), window_->core().status_text());

  rig_->model().InsertWatch();
  ASSERT_TRUE(PumpUntil([&] { return window_->core().connected(); })) << rig_->LogText();
  Settle();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1 song1.mp3"}));
  EXPECT_TRUE(::IsWindowEnabled(Control(kRenewalButton)));

  // The dock leaves the bus: the dock-lost reset, and the status line says so.
  rig_->Unplug();
  ASSERT_TRUE(PumpUntil([&] { return window_->core().connection_flags() == 0; })) << rig_->LogText();
  Settle();
  EXPECT_TRUE(Shown().empty());
  EXPECT_FALSE(::IsWindowEnabled(Control(kRenewalButton)));
  EXPECT_EQ(Text(Control(kStatusLine)), window_->core().status_text());
  EXPECT_EQ(window_->core().watch_state(), WatchState::kNoDock);
  // Closed by the system's Close (Alt+F4): no question, the shutdown as usual.
  ::PostMessageW(window_->window(), WM_SYSCOMMAND, SC_CLOSE, 0);
  ASSERT_TRUE(PumpUntil([&] { return window_->closed(); }));
}

// The information view's menu commands and MP3TAG, the file-type list, F5 in the character list
// and SMALL, each through the messages the system sends for the user's input.
TEST_F(MainWindowWin32Test, TheSmallerControlsAnswerTheirInput) {
  std::ofstream(music_ / "notes.txt") << "not a song";
  Open();
  Settle();
  HWND info = Control(kInfoView);
  PickFile(0);
  ASSERT_EQ(Columns(info, 0).size(), 8u) << "Tag mode";
  EXPECT_EQ(Columns(info, 0).front(), "Title");

  // "Copy   (Ctrl+C)" puts the selected row's value on the clipboard, not its title.
  SelectRow(info, 0);
  const std::string value = window_->core().CopyInfoValue(0);
  ASSERT_FALSE(value.empty());
  ::PostMessageW(window_->window(), platform::WM_COMMAND, 32772, 0);
  Settle();
  EXPECT_EQ(platform::win32::Utf8(Clipboard()), value);
  EXPECT_EQ(CellText(info, 0, 1), value);
  // "Genre Switch" turns the genre offset over.
  const int genre = window_->core().genre_offset();
  ::PostMessageW(window_->window(), platform::WM_COMMAND, 32773, 0);
  Settle();
  EXPECT_EQ(window_->core().genre_offset(), genre == 0 ? 1 : 0);
  // MP3TAG: Detail mode's six rows, and back.
  Click(kMp3TagButton);
  EXPECT_EQ(Columns(info, 0).size(), 6u);
  Click(kMp3TagButton);
  EXPECT_EQ(Columns(info, 0).size(), 8u);

  // Another file type: the tree is made again under "Computer" with that type's files.
  HWND types = Control(kFileTypeControl);
  EXPECT_EQ(::SendMessageW(Control(kTreeControl), TVM_GETCOUNT, 0, 0), 5);
  const auto last = ::SendMessageW(types, CB_GETCOUNT, 0, 0) - 1;
  ::SendMessageW(types, CB_SETCURSEL, static_cast<WPARAM>(last), 0);
  ::SendMessageW(window_->window(), platform::WM_COMMAND, MAKEWPARAM(kFileTypeControl, CBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(types));
  Settle();
  EXPECT_EQ(::SendMessageW(Control(kTreeControl), TVM_GETCOUNT, 0, 0), 6) << "notes.txt too";

  // F5 in the character list reads the pattern folders again.
  HWND characters = Control(kCharacterList);
  const auto lines = ::SendMessageW(characters, LB_GETCOUNT, 0, 0);
  fs::create_directories(home_ / "chardata");
  std::ofstream(home_ / "chardata" / "zigzag.chr", std::ios::binary) << std::string(128, '\x01');
  ::SetFocus(characters);
  ::PostMessageW(characters, platform::WM_KEYDOWN, VK_F5, 0);
  Settle();
  EXPECT_EQ(::SendMessageW(characters, LB_GETCOUNT, 0, 0), lines + 1);

  // SMALL minimises.
  Click(kSmallButton);
  EXPECT_TRUE(::IsIconic(window_->window()));
  EXPECT_FALSE(window_->closed());
}

// A file that cannot be opened any more goes from the tree once its analysis says so.
TEST_F(MainWindowWin32Test, AFileThatCannotBeOpenedLeavesTheTree) {
  std::ofstream(music_ / "gone.mp3", std::ios::binary).write(reinterpret_cast<const char*>(files_[0].data()), 4096);
  Open();
  Settle();
  HWND tree = Control(kTreeControl);
  const auto count = ::SendMessageW(tree, TVM_GETCOUNT, 0, 0);
  const auto& core_tree = window_->core().tree();
  const TreeItemId gone = core_tree.FindChild(core_tree.item(core_tree.root())->children.at(0), " gone.mp3");
  ASSERT_NE(window_->TreeItem(gone), nullptr);
  fs::remove(music_ / "gone.mp3");
  const size_t boxes = boxes_->shown().size();
  ::SendMessageW(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(window_->TreeItem(gone)));
  Settle();
  EXPECT_EQ(core_tree.item(gone), nullptr);
  EXPECT_EQ(window_->TreeItem(gone), nullptr);
  EXPECT_EQ(::SendMessageW(tree, TVM_GETCOUNT, 0, 0), count - 1);
  EXPECT_EQ(window_->TreeFrameColour(), 0u) << "no PC file is the selection";
  EXPECT_EQ(boxes_->shown().size(), boxes + 1) << "the analysis's message";
}

// A tree item dragged onto the song list is sent (onto a row: moved there), and a playlist
// dropped from Explorer sends its files, through the drags the window wires in.
TEST_F(MainWindowWin32Test, ATreeItemDraggedOntoTheListAndAPlaylistFromExplorerAreSent) {
  StartConnected();
  HWND tree = Control(kTreeControl), list = Control(kSongListControl);
  RECT area;
  ::GetClientRect(list, &area);
  const auto drag = [&](int file, POINT list_point) {
    const auto& core_tree = window_->core().tree();
    const TreeItemId id =
        core_tree.FindChild(core_tree.item(core_tree.root())->children.at(0), " song" + std::to_string(file) + ".mp3");
    NMTREEVIEWW begin = {};
    begin.hdr = {tree, static_cast<UINT_PTR>(kTreeControl), static_cast<UINT>(TVN_BEGINDRAGW)};
    begin.itemNew.hItem = window_->TreeItem(id);
    begin.itemNew.lParam = static_cast<LPARAM>(id);
    ::SendMessageW(window_->window(), WM_NOTIFY, kTreeControl, reinterpret_cast<LPARAM>(&begin));
    EXPECT_EQ(::GetCapture(), window_->window()) << "the drag holds the mouse";
    ::MapWindowPoints(list, window_->window(), &list_point, 1);
    ::PostMessageW(window_->window(), WM_LBUTTONUP, 0, MAKELPARAM(list_point.x, list_point.y));
    Settle();
  };
  const POINT below_the_rows = {area.right / 2, area.bottom - 10};
  drag(1, below_the_rows);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1* song1.mp3"}));
  RECT row = {};
  row.left = LVIR_BOUNDS;
  ::SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  drag(2, {(row.left + row.right) / 2, (row.top + row.bottom) / 2});
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1* song2.mp3", "2* song1.mp3"}));

  // Explorer's drop: the block of the names and the point, posted to the list.
  std::ofstream(music_ / "two.m3u") << "song0.mp3\r\nsong1.mp3\r\n";
  const std::wstring name = (music_ / "two.m3u").wstring();
  HGLOBAL block = ::GlobalAlloc(GHND, sizeof(DROPFILES) + (name.size() + 2) * sizeof(wchar_t));
  auto* files = static_cast<DROPFILES*>(::GlobalLock(block));
  files->pFiles = sizeof(DROPFILES);
  files->pt = below_the_rows;
  files->fWide = TRUE;
  std::memcpy(files + 1, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
  ::GlobalUnlock(block);
  ::PostMessageW(list, WM_DROPFILES, reinterpret_cast<WPARAM>(block), 0);
  Settle();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1* song2.mp3", "2* song1.mp3", "3* song0.mp3", "4* song1.mp3"}));
}

// A name with letters beyond ASCII is shown as it is in the tree and the song list, and sent.
TEST_F(MainWindowWin32Test, ANameBeyondAsciiIsShownAndSent) {
  const std::string name = "chanson \u00e9t\u00e9.mp3";
  std::ofstream(music_ / platform::PathFromUtf8(name), std::ios::binary)
      .write(reinterpret_cast<const char*>(files_[0].data()), static_cast<long>(files_[0].size()));
  StartConnected();
  const auto& core_tree = window_->core().tree();
  const TreeItemId id = core_tree.FindChild(core_tree.item(core_tree.root())->children.at(0), " " + name);
  ASSERT_NE(id, 0u);
  HTREEITEM item = window_->TreeItem(id);
  ASSERT_NE(item, nullptr);
  wchar_t text[128] = {};
  TVITEMW data = {};
  data.mask = TVIF_TEXT;
  data.hItem = item;
  data.pszText = text;
  data.cchTextMax = 128;
  ASSERT_TRUE(::SendMessageW(Control(kTreeControl), TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data)));
  EXPECT_EQ(std::wstring(text), L" chanson \u00e9t\u00e9.mp3");
  ::SendMessageW(Control(kTreeControl), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
  Settle();
  Click(kToMmcButton);
  EXPECT_EQ(Shown(), std::vector<std::string>{"1* " + name});
  Click(kRenewalButton);
  ASSERT_TRUE(PumpUntil([&] { return Shown() == std::vector<std::string>{"1 " + name}; })) << rig_->LogText();
  ExpectCard({0});
}

// A row dragged within the song list and let go over another row moves there.
TEST_F(MainWindowWin32Test, ARowDraggedWithinTheSongListMovesThere) {
  StartConnected();
  for (int i = 0; i < 3; ++i) {
    PickFile(i);
    Click(kToMmcButton);
  }
  ASSERT_EQ(Shown(), (std::vector<std::string>{"1* song0.mp3", "2* song1.mp3", "3* song2.mp3"}));
  SelectRows({2});
  HWND list = Control(kSongListControl);
  NMLISTVIEW drag = {};
  drag.hdr = {list, static_cast<UINT_PTR>(kSongListControl), static_cast<UINT>(LVN_BEGINDRAG)};
  drag.iItem = 2;
  ::SendMessageW(window_->window(), WM_NOTIFY, kSongListControl, reinterpret_cast<LPARAM>(&drag));
  RECT row = {};
  row.left = LVIR_BOUNDS;
  ::SendMessageW(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  POINT at = {(row.left + row.right) / 2, (row.top + row.bottom) / 2};
  ::MapWindowPoints(list, window_->window(), &at, 1);
  ::PostMessageW(window_->window(), WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
  Settle();
  EXPECT_EQ(Shown(), (std::vector<std::string>{"1* song2.mp3", "2* song0.mp3", "3* song1.mp3"}));
  EXPECT_EQ(::SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 0);
}

// What the secondary pieces plug in: a command for KAVRO, the song list's popup menu (its right
// button selects nothing), a look at messages before the window's own.
TEST_F(MainWindowWin32Test, TheSecondaryPiecesSeamsAreCalled) {
  StartConnected();
  for (int i = 0; i < 2; ++i) {
    PickFile(i);
    Click(kToMmcButton);
  }
  int about = 0;
  window_->SetCommand(kKavroButton, [&] { ++about; });
  std::vector<HWND> menus;
  window_->SetContextMenu([&](HWND control, POINT) {
    menus.push_back(control);
    return true;
  });
  std::vector<UINT> seen;
  window_->SetMessageFilter([&](UINT message, WPARAM, LPARAM) -> std::optional<INT_PTR> {
    if (message == WM_DROPFILES) {
      seen.push_back(message);
      return TRUE;
    }
    return std::nullopt;
  });
  Click(kKavroButton);
  EXPECT_EQ(about, 1);
  SelectRows({0});
  HWND list = Control(kSongListControl);
  RECT row = {};
  row.left = LVIR_BOUNDS;
  ::SendMessageW(list, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&row));
  const LPARAM on_row_1 = MAKELPARAM((row.left + row.right) / 2, (row.top + row.bottom) / 2);
  ::PostMessageW(list, WM_RBUTTONDOWN, MK_RBUTTON, on_row_1);
  ::PostMessageW(list, WM_RBUTTONUP, 0, on_row_1);
  Settle();
  EXPECT_EQ(window_->core().selected_rows(), std::vector<int>{0}) << "the right button selects nothing";
  EXPECT_EQ(menus, std::vector<HWND>{list});
  ::SendMessageW(window_->window(), WM_DROPFILES, 0, 0);
  EXPECT_EQ(seen, std::vector<UINT>{WM_DROPFILES});
}

// What is up over the main window, once a modal loop runs: recorded, then closed.
std::vector<std::string> g_over;
void CALLBACK CloseWhatIsUp(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  GUITHREADINFO gui = {};
  gui.cbSize = sizeof gui;
  ::GetGUIThreadInfo(::GetCurrentThreadId(), &gui);
  if ((gui.flags & GUI_INMENUMODE) != 0) {
    g_over.push_back("menu");
    ::EndMenu();
    return;
  }
  wchar_t name[64] = {};
  ::GetClassNameW(gui.hwndActive, name, 64);
  g_over.push_back(platform::win32::Utf8(name));
  ::PostMessageW(gui.hwndActive, platform::WM_COMMAND, platform::IDCANCEL, 0);
}

// The secondary pieces as the window wires them: KAVRO opens the about box, a right click in the
// song list or the tree their popup menus, and every help request what HELP runs.
TEST_F(MainWindowWin32Test, TheAboutBoxThePopupMenusAndHelpAreWired) {
  Open();
  Settle();
  g_over.clear();
  ASSERT_NE(::SetTimer(nullptr, 0, 500, &CloseWhatIsUp), 0u);
  Click(kKavroButton);
  ASSERT_TRUE(PumpUntil([&] { return !g_over.empty(); }));
  EXPECT_EQ(g_over, std::vector<std::string>{"#32770"}) << "a dialog over the window";
  Settle();
  EXPECT_EQ(::GetActiveWindow(), window_->window()) << "the box is closed";

  for (int id : {kSongListControl, kTreeControl}) {
    g_over.clear();
    RECT r;
    ::GetWindowRect(Control(id), &r);
    ASSERT_NE(::SetTimer(nullptr, 0, 500, &CloseWhatIsUp), 0u);
    ::PostMessageW(window_->window(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Control(id)),
                   MAKELPARAM(r.left + 20, r.top + 30));
    ASSERT_TRUE(PumpUntil([&] { return !g_over.empty(); })) << id;
    EXPECT_EQ(g_over, std::vector<std::string>{"menu"}) << id;
  }

  int help = 0;
  window_->SetCommand(kHelpButton, [&] { ++help; });
  HELPINFO info = {};
  info.cbSize = sizeof info;
  ::SendMessageW(window_->window(), WM_HELP, 0, reinterpret_cast<LPARAM>(&info));
  Click(kHelpButton);
  EXPECT_EQ(help, 2);
}

// The saved place is taken at the first show; the shutdown writes where the window is.
TEST_F(MainWindowWin32Test, TheSavedPlaceIsTakenAtTheFirstShowAndWrittenAtTheEnd) {
  const fs::path ini = home_ / "place.ini";
  std::ofstream(ini) << "[WindowPosition]\r\nCDialog_X=120\r\nCDialog_Y=90\r\nCDialog_W=500\r\n";
  Open(true, SettingsFile(ini));
  const auto left_top = [&] {
    RECT r;
    ::GetWindowRect(window_->window(), &r);
    return std::pair{r.left, r.top};
  };
  ASSERT_TRUE(PumpUntil([&] { return left_top() == std::pair<LONG, LONG>{120, 90}; }));
  ::SetWindowPos(window_->window(), nullptr, 33, 44, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  ::PostMessageW(window_->window(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return window_->closed(); }));
  std::ifstream in(ini);
  const std::string written{std::istreambuf_iterator<char>(in), {}};
  EXPECT_NE(written.find("CDialog_X=33"), std::string::npos) << written;
  EXPECT_NE(written.find("CDialog_Y=44"), std::string::npos) << written;
}

// The user's answer to the dock chooser, once it is up.
struct ChooserStep {
  bool ok;
  int line;
  int expected;
};
ChooserStep g_step;
void CALLBACK AnswerChooser(HWND, UINT, UINT_PTR id, DWORD) {
  HWND dialog = ::GetActiveWindow();
  HWND list = ::GetDlgItem(dialog, 1011);
  if (list == nullptr) return;
  ::KillTimer(nullptr, id);
  EXPECT_EQ(::SendMessageW(list, LB_GETCURSEL, 0, 0), 0) << "the first line is preselected";
  EXPECT_EQ(Text(::GetDlgItem(dialog, 1066)), "Please select one Watch");
  ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(g_step.line), 0);
  if (g_step.ok)
    ::PostMessageW(::GetDlgItem(dialog, 1), BM_CLICK, 0, 0);
  else
    ::PostMessageW(dialog, WM_CLOSE, 0, 0);
}

// Several docks: dialog 213 lists them; OK takes the selected line, closing it keeps the first.
TEST_F(MainWindowWin32Test, TheDockChooserGivesTheLineChosenOrTheFirst) {
  Open(false);  // not shown: no dock search of its own meanwhile
  for (const ChooserStep step : {ChooserStep{true, 1, 1}, ChooserStep{false, 1, 0}, ChooserStep{true, 0, 0}}) {
    g_step = step;
    ASSERT_NE(::SetTimer(nullptr, 0, 300, &AnswerChooser), 0u);
    EXPECT_EQ(window_->ChooseDock({"Zolaria 1", "Zolaria 2"}), step.expected);
  }
}

}  // namespace
