#include "songmanager/folders/folder_tree.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <unordered_map>

#include "platform/utf8_path.hpp"
#include "platform/volumes.hpp"

namespace songmanager {
namespace {

int DriveImage(platform::VolumeKind kind) {
  switch (kind) {
    case platform::VolumeKind::Removable: return kImageRemovableDrive;
    case platform::VolumeKind::Network: return kImageNetworkDrive;
    case platform::VolumeKind::CdRom: return kImageCdRom;
    case platform::VolumeKind::RamDisk: return kImageRamDisk;
    case platform::VolumeKind::Fixed: break;
  }
  return kImageFixedDrive;
}

char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Joined with the system's own separator (a backslash on Windows), as the folders' paths come.
std::string ChildPath(const std::string& parent, const std::string& name) {
  constexpr char kSeparator = static_cast<char>(std::filesystem::path::preferred_separator);
  if (!parent.empty() && (parent.back() == '/' || parent.back() == kSeparator)) return parent + name;
  return parent + kSeparator + name;
}

}  // namespace

std::vector<Drive> MachineDrives() {
  std::vector<Drive> drives;
  const std::string home = platform::HomeFolder().string();
  drives.push_back({"(~)", home, kImageFixedDrive});
  for (const platform::Volume& v : platform::MountedVolumes()) {
    const std::string path = v.mount_point.string();
    if (path.size() > kItemPathMax) continue;
    drives.push_back({"(" + path + ")", path, DriveImage(v.kind)});
  }
  return drives;
}

bool IsMp3Name(std::string_view text) {
  return text.find(".mp3") != std::string_view::npos || text.find(".MP3") != std::string_view::npos;
}

bool IsAudioName(std::string_view text) {
  if (IsMp3Name(text)) return true;
  const size_t dot = text.rfind('.');
  return dot != std::string_view::npos && PassesFilter(text, "flac;ogg;oga;opus;m4a;mp4;aac;wav");
}

bool IsPlaylistItemName(std::string_view text) {
  const size_t dot = text.rfind('.');
  return dot != std::string_view::npos && PassesFilter(text, "m3u;m3u8;pls");
}

bool PassesFilter(std::string_view name, std::string_view filter) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = name.substr(dot + 1);
  if (filter.find(';') != std::string_view::npos) {
    // A list of whole extensions, each in any case.
    for (size_t at = 0; at <= filter.size();) {
      const size_t end = std::min(filter.find(';', at), filter.size());
      const std::string_view one = filter.substr(at, end - at);
      bool same = one.size() == extension.size() && !one.empty();
      for (size_t i = 0; same && i < one.size(); ++i) same = Lower(extension[i]) == Lower(one[i]);
      if (same) return true;
      at = end + 1;
    }
    return false;
  }
  if (extension.size() < filter.size()) return false;
  for (size_t i = 0; i < filter.size(); ++i)
    if (Lower(extension[i]) != Lower(filter[i])) return false;
  return true;
}

std::optional<std::vector<std::string>> FolderSongFiles(const std::string& folder, FolderSource* source) {
  DiskFolderSource disk;
  const auto entries = (source != nullptr ? *source : static_cast<FolderSource&>(disk)).List(folder);
  if (!entries) return std::nullopt;
  std::vector<std::string> files;
  for (const DirectoryEntry& e : *entries) {
    if (e.kind != EntryKind::kFile || e.name.empty() || e.name[0] == '.' || e.hidden) continue;
    const std::string_view name = e.name;
    const bool song_extension = name.size() > 4 && (name.ends_with(".mp3") || name.ends_with(".MP3"));
    if (song_extension && PassesFilter(name, "MP3")) files.push_back((platform::PathFromUtf8(folder) / platform::PathFromUtf8(e.name)).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool TreeTextLess(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

FolderTree::FolderTree(FolderSource* source) : source_(source != nullptr ? *source : disk_) {}

const TreeItem* FolderTree::item(TreeItemId id) const {
  if (id == 0 || id > items_.size() || items_[id - 1].id == 0) return nullptr;
  return &items_[id - 1];
}

TreeItem* FolderTree::Mutable(TreeItemId id) { return const_cast<TreeItem*>(item(id)); }

TreeItemId FolderTree::FindChild(TreeItemId parent, std::string_view text) const {
  const TreeItem* p = item(parent);
  if (p == nullptr) return 0;
  for (TreeItemId c : p->children)
    if (items_[c - 1].text == text) return c;
  return 0;
}

TreeItemId FolderTree::Add(TreeItemId parent, std::string text, int image, int selected_image, ItemRecord record) {
  TreeItem item;
  item.id = static_cast<TreeItemId>(items_.size() + 1);
  item.parent = parent;
  item.text = std::move(text);
  item.image = image;
  item.selected_image = selected_image;
  item.record = std::move(record);
  items_.push_back(std::move(item));
  ++live_;
  return items_.back().id;
}

// Merges new children into the parent's sorted list in one pass, so listing a folder of n
// entries costs n log n rather than n insertions into the middle of the list.
void FolderTree::InsertSorted(TreeItem& parent, std::vector<TreeItemId> ids) {
  const auto less = [this](TreeItemId a, TreeItemId b) { return TreeTextLess(items_[a - 1].text, items_[b - 1].text); };
  std::stable_sort(ids.begin(), ids.end(), less);
  std::vector<TreeItemId> merged;
  merged.reserve(parent.children.size() + ids.size());
  std::merge(parent.children.begin(), parent.children.end(), ids.begin(), ids.end(), std::back_inserter(merged), less);
  parent.children = std::move(merged);
}

void FolderTree::FreeTreeItems() {
  items_.clear();
  live_ = 0;
  root_ = 0;
}

void FolderTree::FillDriveTree(const std::vector<Drive>& drives) {
  FreeTreeItems();
  root_ = Add(0, kComputerText, kImageComputer, kImageComputer, {kComputerItem, ""});
  std::vector<TreeItemId> ids;
  for (const Drive& d : drives) {
    if (d.path.size() > kItemPathMax) continue;
    ids.push_back(Add(root_, d.text, d.image, d.image, {kFolderItem, d.path}));
  }
  InsertSorted(items_[root_ - 1], std::move(ids));
  OnTreeItemExpanding(root_);
}

std::optional<FolderTree::Entry> FolderTree::EntryItem(const std::string& folder, const DirectoryEntry& e) const {
  if (e.name.empty() || e.name[0] == '.' || e.hidden || e.kind == EntryKind::kOther) return std::nullopt;
  std::string path = ChildPath(folder, e.name);
  if (path.size() > kItemPathMax) return std::nullopt;
  if (e.kind == EntryKind::kFolder)
    return Entry{"  " + e.name, kImageFolder, kImageFolderSelected, {kFolderItem, std::move(path)}};
  if (!PassesFilter(e.name, filter_)) return std::nullopt;
  const int image = IsMp3Name(" " + e.name) ? kImageMp3File : kImageOtherFile;
  return Entry{" " + e.name, image, image, {kFileItem, std::move(path)}};
}

bool FolderTree::ListFolder(TreeItemId id) {
  {
    const TreeItem* it = item(id);
    if (it == nullptr || it->record.kind != kFolderItem || !it->children.empty()) return false;
  }
  const std::string folder = items_[id - 1].record.path;
  const auto entries = source_.List(folder);
  if (!entries) return false;
  std::vector<TreeItemId> ids;
  ids.reserve(entries->size());
  for (const DirectoryEntry& e : *entries)
    if (auto entry = EntryItem(folder, e))
      ids.push_back(Add(id, std::move(entry->text), entry->image, entry->selected_image, std::move(entry->record)));
  // Add() may have moved the items: find the parent again.
  InsertSorted(items_[id - 1], std::move(ids));
  return true;
}

bool FolderTree::RefreshFolder(TreeItemId id) {
  {
    const TreeItem* it = item(id);
    if (it == nullptr || it->record.kind != kFolderItem) return false;
  }
  const std::string folder = items_[id - 1].record.path;
  const auto entries = source_.List(folder);
  if (!entries) return false;
  std::unordered_map<std::string, Entry> now;
  for (const DirectoryEntry& e : *entries)
    if (auto entry = EntryItem(folder, e)) {
      std::string text = entry->text;
      now.emplace(std::move(text), std::move(*entry));
    }
  const std::vector<TreeItemId> before = items_[id - 1].children;
  bool changed = false;
  for (const TreeItemId child : before) {
    const TreeItem& c = items_[child - 1];
    const auto it = now.find(c.text);
    // A name that is now a file where a folder was (or the other way) is a new entry.
    if (it != now.end() && it->second.record.kind == c.record.kind) {
      now.erase(it);
    } else {
      DeleteItem(child);
      changed = true;
    }
  }
  std::vector<TreeItemId> ids;
  for (auto& [text, entry] : now)
    ids.push_back(Add(id, std::move(entry.text), entry.image, entry.selected_image, std::move(entry.record)));
  if (!ids.empty()) changed = true;
  InsertSorted(items_[id - 1], std::move(ids));
  return changed;
}

void FolderTree::OnTreeItemExpanding(TreeItemId id) {
  TreeItem* it = Mutable(id);
  if (it == nullptr || it->expanded_once) return;
  it->expanded_once = true;
  const std::vector<TreeItemId> before = it->children;
  ListFolder(id);
  for (TreeItemId child : before) ListFolder(child);
}

void FolderTree::DeleteItem(TreeItemId id) {
  TreeItem* it = Mutable(id);
  if (it == nullptr) return;
  if (TreeItem* parent = Mutable(it->parent)) std::erase(parent->children, id);
  if (id == root_) root_ = 0;
  std::vector<TreeItemId> doomed{id};
  while (!doomed.empty()) {
    const TreeItemId d = doomed.back();
    doomed.pop_back();
    TreeItem& gone = items_[d - 1];
    doomed.insert(doomed.end(), gone.children.begin(), gone.children.end());
    gone = TreeItem{};
    --live_;
  }
}

}  // namespace songmanager
