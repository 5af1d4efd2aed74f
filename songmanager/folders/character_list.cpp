#include "songmanager/folders/character_list.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>

#include "platform/folders.hpp"
#include "songmanager/folders/folder_source.hpp"
#include "songmanager/folders/folder_tree.hpp"

namespace songmanager {

std::vector<CharacterLine> FillCharacterList(const std::vector<std::filesystem::path>& folders) {
  // By text, so that a later folder's file of the same name replaces an earlier one's.
  std::map<std::string, std::filesystem::path> found;
  DiskFolderSource source;
  for (const auto& folder : folders) {
    const auto entries = source.List(folder.string());
    if (!entries) continue;  // a missing folder adds nothing
    for (const DirectoryEntry& e : *entries) {
      if (e.kind != EntryKind::kFile || e.name.size() <= 4) continue;
      std::string extension = e.name.substr(e.name.size() - 4);
      for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (extension != ".chr") continue;
      found[e.name.substr(0, e.name.size() - 4)] = folder / e.name;
    }
  }
  std::vector<CharacterLine> lines{{kNoCharacterText, {}}};
  for (auto& [text, path] : found) lines.push_back({text, std::move(path)});
  std::stable_sort(lines.begin() + 1, lines.end(),
                   [](const CharacterLine& a, const CharacterLine& b) { return TreeTextLess(a.text, b.text); });
  return lines;
}

std::vector<CharacterLine> FillCharacterList() { return FillCharacterList(platform::CharacterFolders()); }

}  // namespace songmanager
