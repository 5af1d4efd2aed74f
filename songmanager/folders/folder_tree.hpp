#pragma once
// The folder tree of the PC: a root "Computer", the machine's drives (its mounted volumes and the
// user's home folder), their folders, and the files of the chosen type as leaves. Folders are
// listed lazily, one level ahead of what the user has opened, so that a folder with content shows
// an expand button before it is opened. The tree holds items only; a face draws them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "songmanager/folders/folder_source.hpp"

namespace songmanager {

enum ItemKind : uint32_t { kComputerItem = 0, kFolderItem = 1, kFileItem = 2 };

// Indexes into the tree's image list.
enum TreeImage : int {
  kImageComputer = 0,
  kImageFixedDrive = 1,
  kImageUnused = 2,
  kImageNetworkDrive = 3,
  kImageRamDisk = 4,
  kImageRemovableDrive = 5,
  kImageCdRom = 6,
  kImageMp3File = 7,
  kImageFolder = 8,
  kImageFolderSelected = 9,
  kImageOtherFile = 10,
};
inline constexpr int kTreeImageCount = 11;

// The longest path an item record holds; deeper entries are not listed.
inline constexpr size_t kItemPathMax = 255;

inline constexpr char kComputerText[] = "Computer";

struct ItemRecord {
  ItemKind kind = kComputerItem;
  std::string path;  // empty for the root
};

using TreeItemId = uint32_t;  // 0 names no item

struct TreeItem {
  TreeItemId id = 0;
  TreeItemId parent = 0;
  std::string text;
  int image = kImageComputer;
  int selected_image = kImageComputer;
  ItemRecord record;
  std::vector<TreeItemId> children;  // in the tree's sort order
  bool expanded_once = false;
};

// A drive as the tree shows it under "Computer".
struct Drive {
  std::string text;  // "(/media/usb)", "(~)"
  std::string path;
  int image = kImageFixedDrive;
};

// The user's home folder first, then every mounted volume.
std::vector<Drive> MachineDrives();

// Whether a name counts as an MP3 name: it contains ".mp3" or ".MP3" (only these two spellings).
bool IsMp3Name(std::string_view text);
// An MP3 name, or one of the other audio files the watch takes as a transcoded copy
// (".flac", ".ogg", ".oga", ".opus", ".m4a", ".mp4", ".aac", ".wav", in any case).
bool IsAudioName(std::string_view text);
// ".m3u", ".m3u8" or ".pls", in any case.
bool IsPlaylistItemName(std::string_view text);
// Whether a file name passes the filter: the text after its last "." begins with the filter,
// without regard to case; a name without "." never passes, the empty filter passes every other.
bool PassesFilter(std::string_view name, std::string_view filter);
// The tree's order of sibling texts: without regard to case first, then by bytes.
bool TreeTextLess(std::string_view a, std::string_view b);

// The files of a folder that a sync puts on the watch, by the tree's own rules: the files it lists
// under the filter "MP3" (never a hidden one or a name starting with "."), and of those only the
// names whose extension is ".mp3" or ".MP3" ("weird.mp3x" and "song.Mp3" stay off the watch).
// Full paths, in name order; nothing when the folder cannot be listed.
std::optional<std::vector<std::string>> FolderSongFiles(const std::string& folder, FolderSource* source = nullptr);

class FolderTree {
 public:
  // Lists through `source`, which must outlive the tree; by default the disk.
  explicit FolderTree(FolderSource* source = nullptr);
  FolderTree(const FolderTree&) = delete;
  FolderTree& operator=(const FolderTree&) = delete;

  // The extension filter for files listed from now on ("MP3"; empty for every file).
  void set_filter(std::string filter) { filter_ = std::move(filter); }
  const std::string& filter() const { return filter_; }

  // Rebuilds the tree from scratch: root, drives sorted under it, and the root expanded (which
  // lists the top folder of every drive).
  void FillDriveTree(const std::vector<Drive>& drives);
  // Adds the children of a drive or folder item that has none yet. False when nothing was
  // listed (not a folder, listed already, or the folder cannot be read).
  bool ListFolder(TreeItemId item);
  // A folder listed again after a change on disk: the entries gone are dropped with everything
  // below them, the new ones added in their sorted places, the others keep their items and what
  // was listed under them. True when its children changed; false also when it cannot be read.
  bool RefreshFolder(TreeItemId item);
  // The first expand of an item: list it, then each child it had before (one level ahead).
  void OnTreeItemExpanding(TreeItemId item);
  // Removes an item and everything below it.
  void DeleteItem(TreeItemId item);
  // Drops every item record.
  void FreeTreeItems();

  TreeItemId root() const { return root_; }
  // Nullptr for an id that is not (or no longer) in the tree.
  const TreeItem* item(TreeItemId id) const;
  size_t item_count() const { return live_; }
  // The child of `parent` with this text, 0 when none.
  TreeItemId FindChild(TreeItemId parent, std::string_view text) const;

 private:
  struct Entry {
    std::string text;
    int image;
    int selected_image;
    ItemRecord record;
  };
  // The item a directory entry of `folder` becomes, if it is shown at all.
  std::optional<Entry> EntryItem(const std::string& folder, const DirectoryEntry& entry) const;
  TreeItem* Mutable(TreeItemId id);
  TreeItemId Add(TreeItemId parent, std::string text, int image, int selected_image, ItemRecord record);
  void InsertSorted(TreeItem& parent, std::vector<TreeItemId> ids);

  DiskFolderSource disk_;
  FolderSource& source_;
  std::string filter_ = "MP3";
  std::vector<TreeItem> items_;  // by id - 1; a deleted item keeps its slot with id 0
  size_t live_ = 0;
  TreeItemId root_ = 0;
};

}  // namespace songmanager
