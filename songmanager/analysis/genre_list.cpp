#include "songmanager/analysis/genre_list.hpp"

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/folders.hpp"
#include "songmanager/analysis/tag_block.hpp"

namespace songmanager {

std::filesystem::path DefaultGenreList() { return platform::ProgramFolder() / "genre.lst"; }

std::string LookUpGenreName(uint8_t genre, int offset, const std::filesystem::path& list) {
  if (genre == kNoGenre) return {};
  const int n = int{genre} + offset;
  if (n < 1 || n > kGenreListLines) return {};
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(list.c_str(), "r"), std::fclose);
  if (!file) return {};
  // Lines are read in 32-byte pieces, as the list has always been read; names are shorter.
  char line[32] = {};
  for (int i = 0; i < n; ++i)
    if (std::fgets(line, sizeof line, file.get()) == nullptr) return {};  // list too short
  size_t length = std::strlen(line);
  if (length > 0 && line[length - 1] == '\n') --length;
  if (length > 0 && line[length - 1] == '\r') --length;
  return std::string(line, length);
}

}  // namespace songmanager
