#pragma once
// Where the MP3 copies of songs the watch could not take as they were (transcoded) are kept:
// the user's cache folder, bounded in size, oldest first out. A copy's name comes from its
// source's path, size, modification time and rate, so the song's record keeps the owner's own file as
// its source and the copy is found again from it; an edited source has a new copy.
#include <cstdint>
#include <filesystem>
#include <string>

namespace platform {

// $XDG_CACHE_HOME/zolaria/transcoded, else ~/.cache/zolaria/transcoded ($ZOLARIA_HOME/cache/transcoded).
std::filesystem::path TranscodeCacheFolder();

// The path of the copy at `kbps` of `source` as it stands now; empty when the source cannot be
// looked at.
std::filesystem::path TranscodedCopyPath(const std::filesystem::path& source, uint32_t kbps);

// The file that holds a song's bytes: its source when that has the record's size (an MP3 the
// watch took as it was), else the source's copy when that has it, else the source as it is
// (whose reader then finds it missing, grown or shrunk).
// A copy found is marked as used, so it is the last to go when the cache is trimmed.
// `bit_rate` is the record's: the copy's rate.
std::filesystem::path SongBytesPath(const std::filesystem::path& source, uint64_t file_size, uint32_t bit_rate);

inline constexpr uint64_t kTranscodeCacheLimit = uint64_t{2} << 30;  // bytes

// Removes the least recently used copies until the cache holds at most `limit` bytes; `keep`
// (a copy just made) stays whatever its age.
void TrimTranscodeCache(uint64_t limit = kTranscodeCacheLimit, const std::filesystem::path& keep = {});

}  // namespace platform
