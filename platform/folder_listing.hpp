#pragma once
// One folder's entries with their kinds, taken from the listing itself wherever the file system
// gives the kind there; an entry is looked at on its own (one status call, following links) only
// when it is a link or of a kind the listing does not tell.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class ListedKind { Folder, File, Other };

struct ListedEntry {
  std::string name;
  ListedKind kind = ListedKind::File;
  bool looked_up = false;  // needed a status call of its own
};

// Nothing when the folder cannot be opened (gone, no medium, no access); a listing that fails
// part-way gives what it read. "." and ".." are left out.
std::optional<std::vector<ListedEntry>> ListFolderEntries(const std::filesystem::path& folder);

}  // namespace platform
