#pragma once
// The card, the tags and the song records hold Latin-1 text (each byte the character of that
// number); the terminal, JSON and file names take UTF-8. The one conversion every caller uses,
// as the design converts through the system's code pages.
#include <string>
#include <string_view>

namespace platform {

std::string Utf8FromLatin1(std::string_view latin1);

}  // namespace platform
