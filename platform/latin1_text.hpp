#pragma once
// The card, the tags and the song records hold Latin-1 text (each byte the character of that
// number); the terminal, JSON and file names take UTF-8. The one conversion every caller uses,
// as the design converts through the system's code pages.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

std::string Utf8FromLatin1(std::string_view latin1);

// The character that starts at `i` in UTF-8 text, and `i` moved past it. A byte that is no part
// of a whole sequence is taken as the Latin-1 character of its number, as tags mix the two.
char32_t NextCodePoint(std::string_view utf8, std::size_t& i);

// The character's UTF-8 bytes appended (four bytes for anything beyond the first 65536).
void AppendUtf8(std::string& out, char32_t c);

}  // namespace platform
