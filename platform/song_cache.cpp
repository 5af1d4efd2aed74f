#include "platform/song_cache.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace platform {
namespace fs = std::filesystem;

fs::path TranscodeCacheFolder() {
  const auto env = [](const char* name) -> const char* {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
  };
  if (const char* root = env("ZOLARIA_HOME")) return fs::path(root) / "cache" / "transcoded";
  if (const char* xdg = env("XDG_CACHE_HOME")) return fs::path(xdg) / "zolaria" / "transcoded";
  const char* home = env("HOME");
  return (home != nullptr ? fs::path(home) : fs::temp_directory_path()) / ".cache" / "zolaria" / "transcoded";
}

fs::path TranscodedCopyPath(const fs::path& source, uint32_t kbps) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(source, ec);
  if (ec) return {};
  const uint64_t size = fs::file_size(absolute, ec);
  if (ec) return {};
  const auto modified = fs::last_write_time(absolute, ec);
  if (ec) return {};
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
  // FNV-1a over path, size and time: a name of fixed length whatever the path.
  uint64_t hash = 0xcbf29ce484222325ull;
  const auto mix = [&hash](const void* data, size_t n) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) hash = (hash ^ b[i]) * 0x100000001b3ull;
  };
  const std::string text = absolute.string();  // the same bytes as native() where paths are narrow
  mix(text.data(), text.size() + 1);
  mix(&size, sizeof size);
  mix(&ns, sizeof ns);
  mix(&kbps, sizeof kbps);
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.mp3", static_cast<unsigned long long>(hash));
  return TranscodeCacheFolder() / name;
}

fs::path SongBytesPath(const fs::path& source, uint64_t file_size, uint32_t bit_rate) {
  std::error_code ec;
  if (fs::is_regular_file(source, ec) && fs::file_size(source, ec) == file_size && !ec) return source;
  const fs::path copy = TranscodedCopyPath(source, bit_rate);
  if (copy.empty() || fs::file_size(copy, ec) != file_size || ec) return source;
  fs::last_write_time(copy, fs::file_time_type::clock::now(), ec);  // used: the last to go
  return copy;
}

void TrimTranscodeCache(uint64_t limit, const fs::path& keep) {
  struct Copy {
    fs::path path;
    fs::file_time_type used;
    uint64_t size;
  };
  std::vector<Copy> copies;
  uint64_t total = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(TranscodeCacheFolder(), ec)) {
    std::error_code e;
    if (!entry.is_regular_file(e)) continue;
    const uint64_t size = entry.file_size(e);
    if (e) continue;
    copies.push_back({entry.path(), entry.last_write_time(e), size});
    total += size;
  }
  std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.used < b.used; });
  for (const Copy& c : copies) {
    if (total <= limit) break;
    if (!keep.empty() && c.path == keep) continue;
    std::error_code e;
    if (fs::remove(c.path, e)) total -= c.size;
  }
}

}  // namespace platform
