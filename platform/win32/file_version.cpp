// Windows: a file's version information is its version resource, read by the system's version
// library (GetFileVersionInfoA, VerQueryValueA), as the resource compiler wrote it.
#include "platform/file_version.hpp"

#include <cstdio>

#include "platform/win32/system.hpp"

namespace platform {

std::optional<std::vector<uint8_t>> LoadFileVersionInfo(const std::filesystem::path& file) {
  const std::string name = file.string();
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(name.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  std::vector<uint8_t> info(size);
  if (!::GetFileVersionInfoA(name.c_str(), 0, size, info.data())) return std::nullopt;
  return info;
}

std::optional<std::span<const uint8_t>> QueryVersionValue(std::span<const uint8_t> info, std::string_view sub_block) {
  if (info.empty()) return std::nullopt;
  const std::string path(sub_block);
  void* value = nullptr;
  UINT size = 0;
  // The system's query reads the block GetFileVersionInfoA filled (and may write its ANSI copies
  // of the texts into the room that call left for them).
  if (!::VerQueryValueA(const_cast<uint8_t*>(info.data()), path.c_str(), &value, &size) || value == nullptr)
    return std::nullopt;
  const auto* at = static_cast<const uint8_t*>(value);
  if (at < info.data() || at + size > info.data() + info.size()) return std::nullopt;
  return std::span<const uint8_t>(at, size);
}

std::optional<std::string> ReadFileVersion(const std::filesystem::path& file) {
  const auto info = LoadFileVersionInfo(file);
  if (!info) return std::nullopt;
  const auto translation = QueryVersionValue(*info, "\\VarFileInfo\\Translation");
  if (!translation || translation->size() < 4) return std::nullopt;
  const auto& t = *translation;
  const uint32_t first = uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 | uint32_t{t[3]} << 24;
  const unsigned long block = ((first & 0xFFFFu) << 16) | (first >> 16);
  char path[64];
  std::snprintf(path, sizeof path, "\\StringFileInfo\\%08lx\\%s", block, "FileVersion");
  const auto value = QueryVersionValue(*info, path);
  if (!value) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value->data()), value->size());
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

}  // namespace platform
