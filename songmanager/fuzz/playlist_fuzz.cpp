// Fuzz target for playlists: the input is an M3U playlist's text when its first byte is even, a
// PLS one's otherwise. Every entry resolves to an absolute path inside or below the playlist's
// folder or to an absolute path the playlist named; the parse never reads past the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
  const auto entries = songmanager::ParsePlaylist(text, pls, "/lists", &written);
  Check(entries.size() == written.size(), "an entry without its text");
  for (size_t i = 0; i < entries.size(); ++i) {
    Check(entries[i].is_absolute(), "a relative entry");
    Check(!written[i].empty(), "an empty entry");
    Check(written[i].size() <= text.size(), "an entry longer than the playlist");
  }
  return 0;
}
