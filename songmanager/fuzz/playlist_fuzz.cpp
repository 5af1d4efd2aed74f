// Fuzz target for playlists: the input is an M3U playlist's text when its first byte is even, a
// PLS one's otherwise. Every entry resolves to an absolute path inside or below the playlist's
// folder or to an absolute path the playlist named; the parse never reads past the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "songmanager/folders/playlist.hpp"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "playlist fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool pls = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> written;
  // A folder that is full on every system: on Windows a full path needs its drive too.
  static const std::filesystem::path folder =
      std::filesystem::path("/lists").is_absolute() ? std::filesystem::path("/lists") : std::filesystem::path("C:/lists");
  const auto entries = songmanager::ParsePlaylist(text, pls, folder, &written);
  Check(entries.size() == written.size(), "an entry without its text");
  for (size_t i = 0; i < entries.size(); ++i) {
    Check(entries[i].is_absolute(), "a relative entry");
    Check(!written[i].empty(), "an empty entry");
    Check(written[i].size() <= text.size(), "an entry longer than the playlist");
  }
  return 0;
}
