#include "platform/file_version.hpp"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/version_resource.hpp"

namespace platform {

namespace {

uint64_t Le(std::span<const uint8_t> b, size_t at, size_t size) {
  uint64_t v = 0;
  for (size_t i = 0; i < size; ++i) v |= uint64_t{b[at + i]} << (8 * i);
  return v;
}

bool ReadAt(std::ifstream& in, uint64_t offset, std::vector<uint8_t>& out, size_t size) {
  out.assign(size, 0);
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
  return in.gcount() == static_cast<std::streamsize>(size);
}

constexpr uint64_t kMaxSectionBytes = 1u << 20;

// The contents of the named section of a little-endian ELF file.
std::optional<std::vector<uint8_t>> ElfSection(const std::filesystem::path& file, std::string_view name) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> header;
  if (!ReadAt(in, 0, header, 64)) return std::nullopt;
  if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') return std::nullopt;
  const bool wide = header[4] == 2;
  if ((header[4] != 1 && !wide) || header[5] != 1) return std::nullopt;
  const uint64_t sh_offset = wide ? Le(header, 0x28, 8) : Le(header, 0x20, 4);
  const size_t entry_size = static_cast<size_t>(Le(header, wide ? 0x3A : 0x2E, 2));
  const size_t count = static_cast<size_t>(Le(header, wide ? 0x3C : 0x30, 2));
  const size_t names_index = static_cast<size_t>(Le(header, wide ? 0x3E : 0x32, 2));
  if (entry_size < (wide ? 64u : 40u) || count == 0 || names_index >= count) return std::nullopt;
  // The header's sizes come from the file: a table of up to 4 GiB is not read in.
  if (entry_size * count > kMaxSectionBytes) return std::nullopt;
  std::vector<uint8_t> table;
  if (!ReadAt(in, sh_offset, table, entry_size * count)) return std::nullopt;
  auto field = [&](size_t index, size_t off64, size_t off32, size_t size32) {
    const size_t base = index * entry_size;
    return wide ? Le(table, base + off64, off64 >= 8 ? 8 : 4) : Le(table, base + off32, size32);
  };
  auto offset_of = [&](size_t i) { return field(i, 24, 16, 4); };
  auto size_of = [&](size_t i) { return field(i, 32, 20, 4); };
  auto name_of = [&](size_t i) { return field(i, 0, 0, 4); };
  if (size_of(names_index) > kMaxSectionBytes) return std::nullopt;
  std::vector<uint8_t> names;
  if (!ReadAt(in, offset_of(names_index), names, static_cast<size_t>(size_of(names_index)))) return std::nullopt;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t at = name_of(i);
    if (at >= names.size()) continue;
    const char* text = reinterpret_cast<const char*>(names.data() + at);
    const std::string_view section(text, strnlen(text, names.size() - static_cast<size_t>(at)));
    if (section != name) continue;
    if (size_of(i) > kMaxSectionBytes) return std::nullopt;
    std::vector<uint8_t> bytes;
    if (!ReadAt(in, offset_of(i), bytes, static_cast<size_t>(size_of(i)))) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

bool SamePath(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

std::optional<std::vector<uint8_t>> LoadFileVersionInfo(const std::filesystem::path& file) {
  auto section = ElfSection(file, kVersionSectionName);
  if (!section || section->size() < kVersionMagic.size() + 2) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(section->data()), kVersionMagic.size()) != kVersionMagic)
    return std::nullopt;
  return section;
}

std::optional<std::span<const uint8_t>> QueryVersionValue(std::span<const uint8_t> info, std::string_view sub_block) {
  if (info.size() < kVersionMagic.size() + 2) return std::nullopt;
  const size_t count = static_cast<size_t>(Le(info, kVersionMagic.size(), 2));
  size_t at = kVersionMagic.size() + 2;
  for (size_t i = 0; i < count; ++i) {
    if (at + 4 > info.size()) return std::nullopt;
    const size_t key_size = static_cast<size_t>(Le(info, at, 2));
    const size_t value_size = static_cast<size_t>(Le(info, at + 2, 2));
    at += 4;
    if (key_size + value_size > info.size() - at) return std::nullopt;
    const std::string_view key(reinterpret_cast<const char*>(info.data() + at), key_size);
    if (SamePath(key, sub_block)) return info.subspan(at + key_size, value_size);
    at += key_size + value_size;
  }
  return std::nullopt;
}

std::optional<std::string> ReadFileVersion(const std::filesystem::path& file) {
  const auto info = LoadFileVersionInfo(file);
  if (!info) return std::nullopt;
  const auto translation = QueryVersionValue(*info, "\\VarFileInfo\\Translation");
  if (!translation || translation->size() < 4) return std::nullopt;
  const uint32_t first = static_cast<uint32_t>(Le(*translation, 0, 4));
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
