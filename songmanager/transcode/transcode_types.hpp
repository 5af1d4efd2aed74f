#pragma once
// What the transcoder and its module hand each other.
#include <cstdint>
#include <functional>
#include <string>

namespace songmanager {

// The texts a file's own tag gives, UTF-8 as the decoder's library hands them over.
struct TranscodeTags {
  std::string title, artist, album, year, track, genre;
};

struct TranscodeResult {
  bool ok = false;
  TranscodeTags tags;
  std::string error;           // names the file
  double audio_seconds = 0;    // length of the audio decoded
  int rate = 0;                // kbit/s of the new file
};

// Told the input bytes decoded so far and the input's size; false stops.
using TranscodeProgress = std::function<bool(uint64_t done, uint64_t total)>;

}  // namespace songmanager
