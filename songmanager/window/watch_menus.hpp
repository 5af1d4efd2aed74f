#pragma once
// The popup menus of the song list and the folder tree, with the extra commands of the song
// manager core (save to the PC, verify, rebuild the record, sync a folder), and the progress
// dialog they show while they read the card. The work is the core's; this only asks and shows.
#include <QMenu>
#include <QPointer>
#include <QProgressDialog>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "songmanager/songlist/song_manager.hpp"
#include "songmanager/songlist/watch_menu.hpp"

namespace songmanager::window {

// Where the folder chooser of Save to PC opens: the owner's music folder, else the home folder.
QString StartFolder();

class WatchMenus {
 public:
  WatchMenus(QWidget* owner, SongManager& core);
  // The folder the songs are saved into; by default Qt's folder dialog.
  void set_folder_chooser(FolderChooser chooser) { choose_folder_ = std::move(chooser); }

  // The menus with their entries enabled as the core's state allows; the caller shows them.
  void FillSongMenu(QMenu& menu);
  void FillTreeMenu(QMenu& menu, const TreeItem* item);
  void ShowSongMenu(const QPoint& global);
  void ShowTreeMenu(const QPoint& global, const TreeItem* item);

  bool Progress(const std::string& label, uint64_t done, uint64_t total);
  void ProgressFinished();

 private:
  void Fill(QMenu& menu, const std::vector<WatchMenuEntry>& entries, const TreeItem* item);

  QWidget* owner_;
  SongManager& core_;
  FolderChooser choose_folder_;
  QPointer<QProgressDialog> progress_;
};

}  // namespace songmanager::window
