#pragma once
// The song list's and the folder tree's popup menus as the system's popup menus, with the core's
// extra commands (save to the PC, verify, rebuild the record, make the watch hold a folder)
// enabled as the core's state allows (songmanager/songlist/watch_menu.hpp: the same entries and
// rules as the Qt face), the system's folder browser for Save to PC, and a Win32 progress dialog
// with Cancel while the commands read the card.
//
// Wiring in the main window:
//   WatchMenusWin32 menus(main_window, core);
//   WM_CONTEXTMENU over the song list:   menus.ShowSongMenu(screen_point);
//   WM_CONTEXTMENU over the folder tree: menus.ShowTreeMenu(screen_point, item_id_under_point);
//   SongManagerView::Progress / ProgressFinished: return menus.Progress(...); menus.ProgressFinished();
// The menus run their command before they return; the core then tells the view what changed.
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "songmanager/songlist/watch_menu.hpp"

namespace songmanager {
class SongManager;
}

namespace songmanager::win32 {

// Where Save to PC's folder browser opens: the owner's Music folder, else their profile folder.
std::filesystem::path SaveStartFolder();

class WatchMenusWin32 {
 public:
  // The progress dialog's controls.
  static constexpr int kProgressText = 100, kProgressBar = 101, kProgressCancel = 2;

  WatchMenusWin32(HWND owner, SongManager& core);
  ~WatchMenusWin32();
  WatchMenusWin32(const WatchMenusWin32&) = delete;
  WatchMenusWin32& operator=(const WatchMenusWin32&) = delete;

  // The folder Save to PC writes into; by default the system's folder browser over the owner.
  void set_folder_chooser(FolderChooser chooser) { choose_folder_ = std::move(chooser); }

  // The menus as new popup menus of the system's (the caller destroys them): the entries' texts,
  // MF_GRAYED where the core's state does not allow them, the commands as their item ids.
  HMENU MakeSongMenu() const;
  HMENU MakeTreeMenu(const TreeItem* item) const;
  // Shows the menu at the screen point, tracked with either button, and runs the chosen entry's
  // command; the command chosen, 0 for none. `item`: the tree's item under the point (0: none),
  // looked up again once chosen, as the tree may change meanwhile.
  int ShowSongMenu(POINT screen);
  int ShowTreeMenu(POINT screen, TreeItemId item);

  // The progress of long work on the card: the dialog is made at the first call, shown once the
  // work has taken 300 ms, its label and bar set (done of total), and the thread's pending
  // messages handled; false once Cancel was pressed. The owner is disabled while it exists.
  bool Progress(const std::string& label, uint64_t done, uint64_t total);
  void ProgressFinished();
  // The progress dialog while the work runs; null otherwise.
  HWND progress_window() const { return progress_; }

 private:
  int Show(HMENU menu, POINT screen);
  static INT_PTR CALLBACK ProgressProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HWND owner_;
  SongManager& core_;
  FolderChooser choose_folder_;
  HWND progress_ = nullptr;
  ULONGLONG progress_since_ = 0;
  bool cancelled_ = false;
  bool owner_was_enabled_ = false;
};

}  // namespace songmanager::win32
