#pragma once
// An MP3 file of a tone, made with libmp3lame, for the transcoder's tests and benchmark.
#include <cstdint>
#include <filesystem>
#include <string>

namespace songmanager::testing {

// `seconds` of a stereo tone at `rate` Hz, constant `kbps`, with an ID3 version 1 tag of `title`
// when it is not empty. False when libmp3lame refuses.
bool WriteEncodedTone(const std::filesystem::path& path, double seconds, int rate, int kbps, const std::string& title);

}  // namespace songmanager::testing
