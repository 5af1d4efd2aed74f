#pragma once
// Audio files the watch cannot take (MP3 above 128 kbit/s or not Layer III, FLAC, Ogg Vorbis,
// Opus, M4A/AAC, WAV) decoded and encoded again as MP3 at a rate it can, with the file's tags, by
// libraries made for the job: FFmpeg's libavformat, libavcodec and libswresample decode,
// libmp3lame encodes. They are optional at build time; without them nothing is transcoded.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "songmanager/transcode/transcode_types.hpp"

namespace songmanager {

inline constexpr int kDefaultTranscodeRate = 128;  // kbit/s, the highest the watch plays

// True when this build has both libraries.
bool TranscoderAvailable();
// What to tell the user when it has not.
std::string TranscoderMissingText();

// Writes `output`: an ID3v2.3 tag of the input's texts (UTF-16), the audio as constant-rate MPEG
// Layer III at `kbps`, and an ID3 version 1.1 tag (an MP3 input's own as it stands, if it has one).
// Files are transcoded on threads of the caller's, one thread each.
TranscodeResult TranscodeFile(const std::filesystem::path& input, const std::filesystem::path& output, int kbps,
                              const TranscodeProgress& progress = {});

// The copy of `source` at `kbps` in the cache folder (platform/song_cache.hpp), made when it is
// not there yet: under a name of its own, renamed into place when whole, the cache trimmed after.
// Empty with the reason in `error` when it cannot be made.
std::filesystem::path MakeCachedCopy(const std::filesystem::path& source, int kbps, std::string& error,
                                     const TranscodeProgress& progress = {});

// The song manager's maker of copies the watch can play (SongManager::set_copy_maker), as every
// window gives it: the cached copy at the default rate, or empty with the reason (also when this
// build cannot transcode).
std::string MakeWatchCopy(const std::string& source, std::string& error, const TranscodeProgress& progress);

// The tags the new file carries: ID3v2.3 with UTF-16 texts (empty when there is no text), and
// ID3 version 1.1 in the watch's Latin-1 with the track number and the genre number.
std::vector<uint8_t> EncodeId3v2Tag(const TranscodeTags& tags);
std::array<uint8_t, 128> EncodeId3v1Tag(const TranscodeTags& tags, const std::filesystem::path& genre_list);

}  // namespace songmanager
