#include "platform/utf8_path.hpp"

#include <string>
#include <type_traits>

#include "platform/latin1_text.hpp"

namespace platform {
namespace {

bool WholeUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    const std::size_t at = i;
    const char32_t c = NextCodePoint(text, i);
    // A byte of 0x80 and above that starts no whole sequence comes back alone, one byte on.
    if (b >= 0x80 && i == at + 1) return false;
    if (c >= 0xD800 && c < 0xE000) return false;
  }
  return true;
}

std::filesystem::path FromWholeUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

}  // namespace

std::filesystem::path PathFromUtf8(std::string_view text) {
  // Where names are bytes, the bytes are the name.
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return std::filesystem::path(std::string(text));
  } else {
    // Where names are UTF-16: our UTF-8, or else each byte the Latin-1 character of its number
    // (the Western code page's letters, as a command line's arguments come).
    return FromWholeUtf8(WholeUtf8(text) ? std::string(text) : Utf8FromLatin1(text));
  }
}

}  // namespace platform
