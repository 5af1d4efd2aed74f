#pragma once
// The entries of the song list's and the folder tree's popup menus with the core's extra commands
// (watch_extras.hpp), each enabled as the manager's state allows, and the command an entry runs.
// A face builds its menu from these lists, shows it, and hands the chosen command back.
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "songmanager/folders/folder_tree.hpp"

namespace songmanager {

class SongManager;

// The menu commands; numbered after the information view's menu (32772, 32773).
enum WatchMenuCommand : int {
  kSaveToPcCommand = 32774,
  kVerifyCommand = 32775,
  kRebuildCommand = 32776,
  kHoldFolderCommand = 32777,
};

struct WatchMenuEntry {
  WatchMenuCommand command;
  const char* text;
  bool enabled;
  bool separator_before;
};

// Save to PC while a song the watch holds is selected; verify while connected to a watch with
// songs; rebuild the record whenever a dock is open.
std::vector<WatchMenuEntry> SongMenuEntries(const SongManager& core);
// Make the watch hold a folder: a drive or folder item (not the root), while connected.
std::vector<WatchMenuEntry> TreeMenuEntries(const SongManager& core, const TreeItem* item);

// The folder Save to PC writes into; nothing when the user cancels.
using FolderChooser = std::function<std::optional<std::filesystem::path>()>;

// Runs `command` as chosen from a menu built just now: nothing for a disabled entry (the state
// may have changed meanwhile), `item` the tree item of the tree's menu. False when nothing ran.
bool RunWatchMenuCommand(SongManager& core, WatchMenuCommand command, const TreeItem* item,
                         const FolderChooser& choose_folder);

}  // namespace songmanager
