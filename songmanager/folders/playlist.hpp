#pragma once
// Playlists an owner's player keeps: M3U and M3U8 (a path or file:// URL a line, "#" lines such
// as #EXTM3U and #EXTINF are comments) and PLS (File1=, File2=, ... in the order of their
// numbers). Relative paths count from the playlist's folder.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace songmanager {

// ".m3u", ".m3u8" and ".pls", in any case.
bool IsPlaylistName(const std::filesystem::path& path);

struct PlaylistEntry {
  std::filesystem::path path;  // resolved
  std::string written;         // as the playlist has it
  bool present = false;        // there as a plain file
};

struct Playlist {
  std::vector<PlaylistEntry> entries;  // in the playlist's order
  std::string error;                   // the playlist itself could not be read
};

Playlist ReadPlaylist(const std::filesystem::path& path);

// The entries of a playlist's text, resolved against `folder`, without looking at the disk.
std::vector<std::filesystem::path> ParsePlaylist(std::string_view text, bool pls, const std::filesystem::path& folder,
                                                 std::vector<std::string>* written = nullptr);

}  // namespace songmanager
