#pragma once
// Reserving a file's space on its disk up front, so that running out of room shows when the
// file is made rather than in the middle of a later write.
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// Allocates the first `size` bytes of an existing file (its contents stay as they are); false
// with `error` naming the file when the disk cannot hold them.
bool ReserveFileSpace(const std::filesystem::path& path, uint64_t size, std::string* error);

}  // namespace platform
