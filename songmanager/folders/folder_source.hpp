#pragma once
// How the folder tree lists a folder: the entries' names and kinds in one pass. The disk source
// takes the kind from the listing itself where the file system gives it, and looks at an entry
// on its own only for a link or an entry of unknown kind.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace songmanager {

enum class EntryKind { kFolder, kFile, kOther };

struct DirectoryEntry {
  std::string name;
  EntryKind kind = EntryKind::kFile;
  bool hidden = false;  // marked hidden by the system (names starting with "." are skipped anyway)
};

class FolderSource {
 public:
  virtual ~FolderSource() = default;
  // Nothing when the folder cannot be listed (gone, no medium, no access).
  virtual std::optional<std::vector<DirectoryEntry>> List(const std::string& path) = 0;
};

struct ListingCounters {
  uint64_t listings = 0;
  uint64_t entries = 0;
  uint64_t entry_lookups = 0;  // entries whose kind needed a look of its own
};

class DiskFolderSource final : public FolderSource {
 public:
  std::optional<std::vector<DirectoryEntry>> List(const std::string& path) override;
  const ListingCounters& counters() const { return counters_; }
  void ResetCounters() { counters_ = {}; }

 private:
  ListingCounters counters_;
};

}  // namespace songmanager
