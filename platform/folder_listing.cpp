#include "platform/folder_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace platform {
namespace {

ListedKind FromMode(mode_t mode) {
  if (S_ISDIR(mode)) return ListedKind::Folder;
  if (S_ISREG(mode)) return ListedKind::File;
  return ListedKind::Other;
}

}  // namespace

std::optional<std::vector<ListedEntry>> ListFolderEntries(const std::filesystem::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  const int fd = ::dirfd(dir);
  std::vector<ListedEntry> entries;
  while (const dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    ListedEntry entry;
    entry.name = e->d_name;
    switch (e->d_type) {
      case DT_DIR: entry.kind = ListedKind::Folder; break;
      case DT_REG: entry.kind = ListedKind::File; break;
      case DT_LNK:
      case DT_UNKNOWN: {
        entry.looked_up = true;
        struct stat st {};
        entry.kind = ::fstatat(fd, e->d_name, &st, 0) == 0 ? FromMode(st.st_mode) : ListedKind::Other;
        break;
      }
      default: entry.kind = ListedKind::Other; break;
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  return entries;
}

}  // namespace platform
