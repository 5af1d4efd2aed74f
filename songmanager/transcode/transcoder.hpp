#pragma once
// MP3 files the watch cannot take (above 128 kbit/s, or not Layer III) decoded and encoded again
// at a rate it can, with the file's tags, by libraries made for the job: libmpg123 decodes,
// libmp3lame encodes. Both are optional at build time; without them nothing is transcoded.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace songmanager {

inline constexpr int kDefaultTranscodeRate = 128;  // kbit/s, the highest the watch plays

// True when this build has both libraries.
bool TranscoderAvailable();
// What to tell the user when it has not.
std::string TranscoderMissingText();

struct TranscodeResult {
  bool ok = false;
  std::string error;           // names the file
  double audio_seconds = 0;    // length of the audio decoded
  int rate = 0;                // kbit/s of the new file
};

// Told the input bytes decoded so far and the input's size; false stops.
using TranscodeProgress = std::function<bool(uint64_t done, uint64_t total)>;

// Writes `output`: the input's leading ID3v2 tag as it stands, the audio as constant-rate MPEG
// Layer III at `kbps`, and the input's ID3 version 1 tag as it stands.
TranscodeResult TranscodeFile(const std::filesystem::path& input, const std::filesystem::path& output, int kbps,
                              const TranscodeProgress& progress = {});

}  // namespace songmanager
