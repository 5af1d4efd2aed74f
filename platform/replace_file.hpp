#pragma once
// Files we write are replaced whole or not at all: the new contents go to a temporary file beside
// the old one, reach the disk, and take the old name in one rename. A crash, a full disk or a
// failed write leaves the old file as it was.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace platform {

struct ReplaceResult {
  bool ok = false;
  std::string error;  // why not, naming the file, when !ok
  bool existed = false;  // CreateNewFile: the name was taken
};

// Writes `bytes` as the whole new contents of `target`. A target that is a symbolic link keeps
// the link and replaces the file it names; an existing file keeps its permission bits; a new one
// gets 0644 less the umask. A folder, or a missing parent folder, is refused.
ReplaceResult ReplaceFile(const std::filesystem::path& target, std::span<const uint8_t> bytes);
ReplaceResult ReplaceFile(const std::filesystem::path& target, std::string_view text);

// Makes `target` holding `text`, whole or not at all, and never in place of anything: written
// beside, handed to the disk, then linked to its name, which fails where something (a file made
// meanwhile by another program, a link) has the name already. New files get 0644 less the umask.
ReplaceResult CreateNewFile(const std::filesystem::path& target, std::string_view text);

}  // namespace platform
