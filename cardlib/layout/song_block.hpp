#pragma once
// What goes into a song's block in the song data area: the substitute header when the song is
// low-sampling, then the MP3 file's bytes from the audio offset to the end, unchanged, then
// filler up to the next multiple of 512.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cardlib/layout/song_record.hpp"

namespace cardlib {

struct SongBlockContents {
  std::array<uint8_t, kSubstituteHeaderSize> prefix_bytes{};
  uint32_t prefix_length = 0;    // bytes of prefix_bytes sent first (0 unless low-sampling)
  uint32_t file_offset = 0;      // first file byte sent: the audio offset
  uint32_t file_byte_count = 0;  // file bytes sent, up to the file's end
  uint32_t length = 0;           // prefix_length + file_byte_count: the index entry's length
  uint32_t block_length = 0;     // length rounded up to 512: the bytes a write announces

  std::span<const uint8_t> prefix() const { return std::span(prefix_bytes).first(prefix_length); }
};

SongBlockContents PlanSongBlock(const SongRecord& record);

// The whole block, filler zero, from the file's contents; nothing when the file is shorter than
// the record says.
std::optional<std::vector<uint8_t>> BuildSongBlock(const SongBlockContents& plan, std::span<const uint8_t> file);

}  // namespace cardlib
