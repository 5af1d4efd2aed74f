#pragma once
// Genre names from "genre.lst": one name per line, the first line naming genre 1 (offset 0).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace songmanager {

inline constexpr int kGenreListLines = 147;

// "genre.lst" in the program folder.
std::filesystem::path DefaultGenreList();

// The name of genre + offset from the list, which is read once and again whenever it changes;
// empty for genre 255, for numbers outside 1-147, when the list cannot be opened and when it has
// fewer lines than the number.
std::string LookUpGenreName(uint8_t genre, int offset, const std::filesystem::path& list = DefaultGenreList());

// The genre number (offset 0) whose name in the list is `name`, in any case; 0 for "Blues",
// which the list leaves out as genre 0; -1 when no line has it.
int FindGenreNumber(std::string_view name, const std::filesystem::path& list = DefaultGenreList());

}  // namespace songmanager
