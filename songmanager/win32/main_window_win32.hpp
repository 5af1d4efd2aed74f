#pragma once
// zolsync's main window on Windows: the song manager core drawn with the system's own controls,
// placed by an in-memory dialog template in dialog units of Arial 9 (songlist/window_layout.hpp),
// black, without a title bar, dragged by its background. Every rule lives in the core; this face
// draws its state and forwards the user's input, as the Qt face does on Linux.
#include <windows.h>
#include <commctrl.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32/face/dialog_template.hpp"
#include "platform/win32/undefine_sdk_names.hpp"
#undef PostMessage
#include "songmanager/songlist/song_manager.hpp"
#include "songmanager/songlist/window_layout.hpp"

namespace songmanager::win32 {

struct WindowOptions {
  std::vector<Drive> drives = MachineDrives();
  std::vector<std::filesystem::path> character_folders;  // empty: the platform's
  SettingsFile settings;
  // The program's window ends the thread's message loop when it goes (WM_QUIT); a test's does not.
  bool quit_on_destroy = true;
  // Tells the error stream how long the first paint took after the process started.
  bool report_first_paint = false;
};

// Latin-1 bytes (tags, song records) as the system's UTF-16.
std::wstring WideFromLatin1(const std::string& latin1);

// The main window's template as the system's DLGTEMPLATE and its items.
platform::win32::DialogTemplateWriter MainWindowTemplate();

class MainWindow final : public SongManagerView {
 public:
  explicit MainWindow(CardLibrary& library, WindowOptions options = {});
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Shows the window (the first show searches for the dock).
  void Show(int how = SW_SHOW);
  HWND window() const { return window_; }
  HWND control(int id) const { return window_ != nullptr ? ::GetDlgItem(window_, id) : nullptr; }
  SongManager& core() { return *core_; }
  // The one tooltip control of the buttons; null when it could not be made.
  HWND tooltips() const { return tips_; }
  // Whether the window has gone (END, Alt+F4, the system menu's Close).
  bool closed() const { return closed_; }
  // The tree view's item of a core item, when it is shown.
  HTREEITEM TreeItem(TreeItemId id) const;
  // The seams of the secondary pieces (the about box, help, the popup menus, drag and drop, the
  // single instance), which keep to files of their own:
  // what a button or a command runs beyond the core's (KAVRO, HELP, the system menu's About, 16);
  void SetCommand(int id, std::function<void()> run) { commands_[id] = std::move(run); }
  // who shows a popup menu for the song list or the folder tree (a right click, the menu key):
  // true when one was shown;
  void SetContextMenu(std::function<bool(HWND control, POINT screen)> show) { context_menu_ = std::move(show); }
  // a look at every message before the window's own handling (WM_DROPFILES, a drag's mouse
  // messages, the tree's TVN_BEGINDRAG in WM_NOTIFY, another instance's call): a value when it
  // was taken, the dialog procedure's result.
  using MessageFilter = std::function<std::optional<INT_PTR>(UINT message, WPARAM wparam, LPARAM lparam)>;
  void SetMessageFilter(MessageFilter filter) { filter_ = std::move(filter); }

  // The song list's row under a point of the screen: -1 on the list but on no row,
  // kOutsideSongList off the list (where a drop or a drag's release lands).
  static constexpr int kOutsideSongList = -2;
  int SongRowAt(POINT screen) const;
  // The selection frames' colours as painted (0xRRGGBB).
  unsigned TreeFrameColour() const;
  unsigned SongFrameColour() const;
  // The status line's colour as painted.
  unsigned status_colour() const { return status_colour_; }

  // SongManagerView
  int ChooseDock(const std::vector<std::string>& lines) override;
  void CloseMainWindow() override;
  void Changed(uint32_t changes) override;

 private:
  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK SongListKeys(HWND list, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR);
  INT_PTR Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void Build();
  void OnCommand(int id, int code);
  INT_PTR OnNotify(const NMHDR& header);
  void OnFirstShow();
  void Paint();
  void DrawButton(const DRAWITEMSTRUCT& item);
  void ShutDownOnce();

  // The folder tree's view items, made one level ahead of what is open.
  void FillTree();
  HTREEITEM MakeTreeItem(HTREEITEM parent, TreeItemId id);
  void AddTreeChildren(TreeItemId id);
  void DropGoneTreeItems();

  void RefreshSongList();
  void RefreshSelection();
  void RefreshInfo();
  void RefreshButtons();
  void RefreshCharacters();
  void RefreshCharacterLine();
  void RefreshIcon();
  void RefreshStatus();
  void TakeSongSelection();
  void ShowInfoMenu(POINT at);
  void CopyInfo();

  CardLibrary& library_;
  WindowOptions options_;
  std::unique_ptr<SongManager> core_;
  HWND window_ = nullptr;
  HWND tips_ = nullptr;
  HBRUSH black_ = nullptr;
  HBRUSH face_ = nullptr;
  HFONT button_font_ = nullptr;
  HFONT round_font_ = nullptr;
  HFONT narrow_font_ = nullptr;
  HFONT small_font_ = nullptr;
  HFONT banner_font_ = nullptr;
  HIMAGELIST tree_images_ = nullptr;
  HICON icons_[2] = {};  // grey, lit
  std::unordered_map<TreeItemId, HTREEITEM> tree_items_;
  std::unordered_map<TreeItemId, bool> tree_children_made_;
  std::map<int, std::wstring> button_labels_;
  std::map<int, std::function<void()>> commands_;
  std::function<bool(HWND, POINT)> context_menu_;
  MessageFilter filter_;
  unsigned status_colour_ = 0xFFFFFF;
  WatchLook logo_look_ = WatchLook::kNoDock;
  bool shown_once_ = false;
  bool refreshing_ = false;
  bool selection_posted_ = false;
  bool song_dragging_ = false;
  bool shut_down_ = false;
  bool closed_ = false;
  bool painted_ = false;
};

}  // namespace songmanager::win32
