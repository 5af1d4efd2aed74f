#pragma once
// How much room UTF-8 text takes on a terminal: one cell for most characters, none for combining
// marks and control characters, two for wide East Asian characters and emoji. Tables and the
// progress line count cells, never bytes, so that "Café" lines up with "Cafe".
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Cells of the text; a byte that is not UTF-8 counts as one cell.
size_t DisplayCells(std::string_view utf8);
// The text padded with spaces to `cells` cells; longer text is left as it is.
std::string PadToCells(std::string_view utf8, size_t cells);
// The text cut to at most `cells` cells at a character's end, "..." closing what was cut (when
// there is room for it).
std::string FitToCells(std::string_view utf8, size_t cells);

}  // namespace platform
