#pragma once
// Lines added to the end of a file that other programs read while it grows (the emulated dock's
// control file). Opening never blocks: a FIFO without a reader, a device or a folder in the
// file's place is refused by name instead of waiting for a reader or writing into a device.
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

struct AppendResult {
  bool ok = false;
  std::string error;  // why not, naming the file, when !ok
};

// Adds `text` at the end of `target`, a regular file (made, 0644 less the umask, when missing),
// in one write so readers never see half of it. A link is followed to the file it names.
AppendResult AppendToFile(const std::filesystem::path& target, std::string_view text);

}  // namespace platform
