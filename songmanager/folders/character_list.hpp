#pragma once
// The character list: " [ NONE ] " first, then one line per character pattern file ("*.chr")
// of the installed character folder and of the user's own, each shown by its name without the
// extension. A pattern of the user's own stands in for an installed one of the same name.
#include <filesystem>
#include <string>
#include <vector>

namespace songmanager {

inline constexpr char kNoCharacterText[] = " [ NONE ] ";

struct CharacterLine {
  std::string text;
  std::filesystem::path path;  // empty for " [ NONE ] "
};

// Sorted as the list box sorts, " [ NONE ] " first (its leading blank keeps it there).
// `folders` in order of precedence from low to high; by default the platform's character folders.
std::vector<CharacterLine> FillCharacterList(const std::vector<std::filesystem::path>& folders);
std::vector<CharacterLine> FillCharacterList();

}  // namespace songmanager
