#pragma once
// Files below one root folder, reached without ever leaving it. Each folder on the way is opened
// by name from the one before it with O_NOFOLLOW, so a symbolic link anywhere below the root is
// refused instead of followed: nothing outside the root is read, listed, deleted, created or
// replaced through one. The root itself is taken as the caller names it, links and all.
// `relative` is a plain path below the root: no "..", no ".", not absolute.
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class ConfinedStatus {
  Ok,
  Missing,     // the root, a folder on the way or the file does not exist
  Link,        // a folder on the way, or the file read or replaced, is a symbolic link
  NotAFolder,  // the root or a name on the way is not a folder
  IsAFolder,   // the file is a folder
  NotAFile,    // the file is a FIFO, a device or a socket
  TooLarge,    // the file is larger than the caller's limit
  ReadOnly,    // the owner may not write the file
  BadName,     // `relative` is not a plain path below the root
  Failed,      // anything else; error_code says what
};

struct ConfinedResult {
  ConfinedStatus status = ConfinedStatus::Ok;
  int error_code = 0;   // errno of the failing call, when there was one
  std::string message;  // names the path and says what is wrong; empty when it worked
  bool ok() const { return status == ConfinedStatus::Ok; }
};

enum class EntryKind { File, Folder, Link, Other };

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::File;  // the entry itself, never what a link leads to
};

// Reads a regular file of at most `limit` bytes. Never blocks: a FIFO or device is refused
// without being opened.
ConfinedResult ReadFileBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
                             size_t limit, std::string& contents);

// The entries of a folder ("" lists the root), "." and ".." left out.
ConfinedResult ListFolderBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
                               std::vector<FolderEntry>& entries);

// Deletes one directory entry that is not a folder. A symbolic link there is deleted itself; what
// it leads to stays.
ConfinedResult RemoveFileBelow(const std::filesystem::path& root, const std::filesystem::path& relative);

// Replaces the file whole with `pieces` joined: written to a new file beside it, which is then
// renamed over it, so the file is either the old one or the new one. Keeps the file's mode (and
// owner, where allowed); a new file gets 0644. With `refuse_read_only`, a file its owner may not
// write is left alone.
ConfinedResult ReplaceFileBelow(const std::filesystem::path& root, const std::filesystem::path& relative,
                                std::span<const std::string_view> pieces, bool refuse_read_only);

}  // namespace platform
