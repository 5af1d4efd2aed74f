#pragma once
// The decoding and encoding live in a module of their own (libzoltranscode), which the transcoder
// loads on its first transcode: FFmpeg's libraries bring some sixty more libraries with them, and
// a program that only lists songs or analyses MP3 files must not pay their start-up. The module
// sits beside the platform's library, from the same build; its table's version and size tell a
// module of another build. It links no code of ours, so no state of ours is in it twice.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "songmanager/transcode/transcode_types.hpp"

namespace songmanager {

inline constexpr char kTranscodeModuleName[] = "zoltranscode";
inline constexpr char kTranscodeEntryName[] = "ZolTranscoder";
inline constexpr uint32_t kTranscodeModuleVersion = 1;

struct TranscodeModule {
  uint32_t version;  // kTranscodeModuleVersion
  uint32_t size;     // sizeof(TranscodeModule)
  // The texts of the input's own tag; false with the reason in `error` when it cannot be read.
  bool (*read_tags)(const std::filesystem::path& input, TranscodeTags& tags, std::string& error);
  // Writes `output`: `head`, the audio as constant-rate MPEG Layer III at `kbps`, then `tail`.
  TranscodeResult (*transcode)(const std::filesystem::path& input, const std::filesystem::path& output, int kbps,
                               const std::vector<uint8_t>& head, const std::array<uint8_t, 128>& tail,
                               const TranscodeProgress& progress);
};
using TranscodeEntry = const TranscodeModule*();

}  // namespace songmanager

// The module's one entry, looked up by its name (kTranscodeEntryName).
extern "C" const songmanager::TranscodeModule* ZolTranscoder();
