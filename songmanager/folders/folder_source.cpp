#include "songmanager/folders/folder_source.hpp"

#include "platform/folder_listing.hpp"
#include "platform/utf8_path.hpp"

namespace songmanager {

std::optional<std::vector<DirectoryEntry>> DiskFolderSource::List(const std::string& path) {
  auto listed = platform::ListFolderEntries(platform::PathFromUtf8(path));
  if (!listed) return std::nullopt;
  ++counters_.listings;
  std::vector<DirectoryEntry> entries;
  entries.reserve(listed->size());
  for (platform::ListedEntry& e : *listed) {
    ++counters_.entries;
    if (e.looked_up) ++counters_.entry_lookups;
    DirectoryEntry entry;
    entry.name = std::move(e.name);
    entry.kind = e.kind == platform::ListedKind::Folder ? EntryKind::kFolder
                 : e.kind == platform::ListedKind::File ? EntryKind::kFile
                                                              : EntryKind::kOther;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace songmanager
