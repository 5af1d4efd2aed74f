#pragma once
// Version information a program carries inside its own file, read back by ReadFileVersion
// (file_version.hpp). It lives in an ELF section of its own, ".zolver": a magic, then
// entries of (key, value), the keys being the sub-block paths a query names.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

inline constexpr char kVersionSectionName[] = ".zolver";
inline constexpr std::string_view kVersionMagic = "ZOLVER01";
inline constexpr size_t kVersionResourceSize = 256;
using VersionResource = std::array<unsigned char, kVersionResourceSize>;

namespace detail {
struct VersionWriter {
  VersionResource bytes{};
  size_t at = 0;
  uint16_t count = 0;
  constexpr void Byte(unsigned value) {
    if (at >= bytes.size()) throw "version resource too large";
    bytes[at++] = static_cast<unsigned char>(value);
  }
  constexpr void Le16(unsigned value) {
    Byte(value & 0xFF);
    Byte((value >> 8) & 0xFF);
  }
  constexpr void Text(std::string_view text) {
    for (char c : text) Byte(static_cast<unsigned char>(c));
  }
  // Key and value lengths, then both; `value_nul` adds the terminating NUL of a string value.
  constexpr void Entry(std::string_view key, std::string_view value, bool value_nul) {
    Le16(static_cast<unsigned>(key.size()));
    Le16(static_cast<unsigned>(value.size() + (value_nul ? 1 : 0)));
    Text(key);
    Text(value);
    if (value_nul) Byte(0);
    ++count;
  }
};
constexpr char HexDigit(unsigned v) { return static_cast<char>(v < 10 ? '0' + v : 'a' + (v - 10)); }
}  // namespace detail

// The translation (language and code page) and the "FileVersion" string of one program.
consteval VersionResource MakeVersionResource(uint16_t language, uint16_t code_page, std::string_view file_version) {
  detail::VersionWriter w;
  w.Text(kVersionMagic);
  w.Le16(0);  // entry count, filled in below
  const char translation[4] = {static_cast<char>(language & 0xFF), static_cast<char>(language >> 8),
                               static_cast<char>(code_page & 0xFF), static_cast<char>(code_page >> 8)};
  w.Entry("\\VarFileInfo\\Translation", std::string_view(translation, 4), false);
  char key[] = "\\StringFileInfo\\00000000\\FileVersion";
  const uint32_t block = (uint32_t{language} << 16) | code_page;
  for (int i = 0; i < 8; ++i) key[16 + i] = detail::HexDigit((block >> (28 - 4 * i)) & 0xF);
  w.Entry(std::string_view(key, sizeof key - 1), file_version, true);
  w.bytes[kVersionMagic.size()] = static_cast<unsigned char>(w.count & 0xFF);
  w.bytes[kVersionMagic.size() + 1] = static_cast<unsigned char>(w.count >> 8);
  return w.bytes;
}

}  // namespace platform

// Puts a version resource into the program's file. Use once per program, at namespace scope.
#define ZOLARIA_VERSION_RESOURCE(language, code_page, file_version)                 \
  [[gnu::used, gnu::section(".zolver")]] const ::platform::VersionResource          \
      zolaria_version_resource = ::platform::MakeVersionResource(language, code_page, file_version)
