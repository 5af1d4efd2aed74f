#include "songmanager/songlist/watch_menu.hpp"

#include <algorithm>

#include "songmanager/songlist/song_manager.hpp"

namespace songmanager {
namespace {

bool HoldableFolder(const TreeItem* item) {
  return item != nullptr && item->record.kind == kFolderItem && !item->record.path.empty();
}

}  // namespace

std::vector<WatchMenuEntry> SongMenuEntries(const SongManager& core) {
  return {
      {kSaveToPcCommand, kSaveToPcText, core.CanReadSelectedSongs(), false},
      {kVerifyCommand, kVerifyText, core.connected() && core.song_count() > 0, false},
      {kRebuildCommand, kRebuildText, core.CanRebuildRecord(), true},
  };
}

std::vector<WatchMenuEntry> TreeMenuEntries(const SongManager& core, const TreeItem* item) {
  return {{kHoldFolderCommand, kHoldFolderText, HoldableFolder(item) && core.connected(), false}};
}

bool RunWatchMenuCommand(SongManager& core, WatchMenuCommand command, const TreeItem* item,
                         const FolderChooser& choose_folder) {
  const std::vector<WatchMenuEntry> entries =
      command == kHoldFolderCommand ? TreeMenuEntries(core, item) : SongMenuEntries(core);
  const auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const WatchMenuEntry& e) { return e.command == command; });
  if (entry == entries.end() || !entry->enabled) return false;
  switch (command) {
    case kSaveToPcCommand: {
      const auto folder = choose_folder ? choose_folder() : std::nullopt;
      if (!folder) return false;
      core.SaveSongsToPc(*folder);
      return true;
    }
    case kVerifyCommand: core.VerifySongsOnWatch(); return true;
    case kRebuildCommand: core.RebuildRecordFromWatch(); return true;
    case kHoldFolderCommand: {
      // The item's path, copied: the command may rebuild the tree the item lives in.
      const std::filesystem::path folder = item->record.path;
      core.MakeWatchHoldFolder(folder);
      return true;
    }
  }
  return false;
}

}  // namespace songmanager
