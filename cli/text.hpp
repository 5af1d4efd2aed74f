#pragma once
// Texts as the commands show them. The card and the tags hold Latin-1; the terminal and JSON
// get UTF-8. File names are bytes: UTF-8 when they are, else read as Latin-1.
#include <string>
#include <string_view>

#include "platform/latin1_text.hpp"

namespace cli {

// Every byte as the Latin-1 character it stands for, in UTF-8.
using platform::Utf8FromLatin1;
// The same for the terminal: control characters (C0, DEL, C1) become '?'.
std::string Latin1ForTerminal(std::string_view latin1);
// A path as the user typed it, control bytes shown as '?'.
std::string PathForTerminal(std::string_view path);
// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view bytes);
// A file name in UTF-8: its bytes when they are valid UTF-8, else read as Latin-1.
std::string FileNameUtf8(std::string_view bytes);

}  // namespace cli
