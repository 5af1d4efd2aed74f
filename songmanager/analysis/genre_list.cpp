#include "songmanager/analysis/genre_list.hpp"

#include <cctype>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/folders.hpp"
#include "songmanager/analysis/tag_block.hpp"

namespace songmanager {
namespace {

// Lines are read in 32-byte pieces, as the list has always been read: a line of more than 31
// characters counts as several. The pieces are kept so a lookup costs no reading.
constexpr size_t kPieceSize = 32;
constexpr size_t kMaxListBytes = 64 * 1024;  // far above 147 short names; a runaway file stops here

struct LoadedList {
  std::filesystem::file_time_type modified{};
  std::vector<std::string> pieces;  // at most kGenreListLines, each with its line end if it had one
};

std::optional<LoadedList> LoadList(const std::filesystem::path& list, std::filesystem::file_time_type modified) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(list.c_str(), "r"), std::fclose);
  if (!file) return std::nullopt;
  LoadedList loaded{modified, {}};
  char line[kPieceSize] = {};
  size_t bytes = 0;
  while (loaded.pieces.size() < static_cast<size_t>(kGenreListLines) && bytes < kMaxListBytes &&
         std::fgets(line, sizeof line, file.get()) != nullptr) {
    loaded.pieces.emplace_back(line);
    bytes += loaded.pieces.back().size() + 1;
  }
  return loaded;
}

// One copy of each list per process, read again only when the file has changed since.
class GenreListCache {
 public:
  std::string Look(const std::filesystem::path& list, int n) {
    const std::lock_guard<std::mutex> hold(lock_);
    const LoadedList* loaded = Loaded(list);
    if (loaded == nullptr) return {};
    const auto& pieces = loaded->pieces;
    if (static_cast<size_t>(n) > pieces.size()) return {};  // list too short
    return std::string(Name(pieces[static_cast<size_t>(n) - 1]));
  }

  int Find(const std::filesystem::path& list, std::string_view name) {
    const std::lock_guard<std::mutex> hold(lock_);
    const LoadedList* loaded = Loaded(list);
    if (loaded == nullptr) return -1;
    const auto same = [](std::string_view a, std::string_view b) {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
      return true;
    };
    for (size_t i = 0; i < loaded->pieces.size(); ++i)
      if (same(Name(loaded->pieces[i]), name)) return static_cast<int>(i) + 1;
    return -1;
  }

 private:
  static std::string_view Name(std::string_view name) {
    if (!name.empty() && name.back() == '\n') name.remove_suffix(1);
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    return name;
  }

  // The list as it stands on disk, read again when it has changed; the lock is held.
  const LoadedList* Loaded(const std::filesystem::path& list) {
    std::error_code ec;
    const auto modified = std::filesystem::last_write_time(list, ec);
    if (ec) return nullptr;  // cannot be opened
    auto it = lists_.find(list.native());
    if (it == lists_.end() || it->second.modified != modified) {
      auto loaded = LoadList(list, modified);
      if (!loaded) {
        lists_.erase(list.native());
        return nullptr;
      }
      it = lists_.insert_or_assign(list.native(), std::move(*loaded)).first;
    }
    return &it->second;
  }

  std::mutex lock_;
  std::map<std::filesystem::path::string_type, LoadedList> lists_;
};

GenreListCache& Cache() {
  static GenreListCache cache;
  return cache;
}

}  // namespace

std::filesystem::path DefaultGenreList() { return platform::ProgramFolder() / "genre.lst"; }

std::string LookUpGenreName(uint8_t genre, int offset, const std::filesystem::path& list) {
  if (genre == kNoGenre) return {};
  const int n = int{genre} + offset;
  if (n < 1 || n > kGenreListLines) return {};
  return Cache().Look(list, n);
}

int FindGenreNumber(std::string_view name, const std::filesystem::path& list) {
  if (name.empty()) return -1;
  if (name.size() == 5 && std::tolower(static_cast<unsigned char>(name[0])) == 'b' && name.substr(1) == "lues") return 0;
  return Cache().Find(list, name);
}

}  // namespace songmanager
