#pragma once
// The watch shows 8-bit Latin-1 text. Texts from outside (ID3v2 frames in UTF-8 or UTF-16, file
// names in UTF-8) are turned into it: Latin-1 characters stay, letters with marks outside it
// lose their marks, Greek and Cyrillic are written in Latin letters, typographic punctuation
// becomes its plain form and anything else a "?".
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace songmanager {

// Appends the watch's text for one Unicode character.
void AppendWatchText(char32_t c, std::string& out);

// UTF-8 text (a byte that is no part of a sequence counts as Latin-1) as the watch's text.
std::string WatchTextFromUtf8(std::string_view utf8);

// Text of one ID3v2 text frame, up to its first terminator: encoding byte 0 Latin-1, 1 UTF-16
// with a byte order mark, 2 UTF-16BE, 3 UTF-8. Empty for an unknown encoding.
std::string WatchTextFromFrame(std::span<const uint8_t> frame);

}  // namespace songmanager
