#pragma once
// Version texts of program files: the version information a program carries
// (version_resource.hpp), looked up by sub-block path.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The file's whole version information; nothing when the file has none or cannot be read.
std::optional<std::vector<uint8_t>> LoadFileVersionInfo(const std::filesystem::path& file);

// The value stored under a sub-block path such as "\VarFileInfo\Translation"; paths compare
// without regard to case. Nothing when the information holds no such entry.
std::optional<std::span<const uint8_t>> QueryVersionValue(std::span<const uint8_t> info, std::string_view sub_block);

// The "FileVersion" text: the first translation, language and code page exchanged into the
// "\StringFileInfo\%08lx\FileVersion" path. Nothing on any failure.
std::optional<std::string> ReadFileVersion(const std::filesystem::path& file);

}  // namespace platform
