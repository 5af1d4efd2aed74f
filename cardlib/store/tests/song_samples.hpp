#pragma once
// Song records and character selections for the song store's tests.
#include <cstdio>
#include <cstring>
#include <string>

#include "cardlib/layout/song_record.hpp"

namespace cardlib::testing {

// A song whose card length is `length` bytes (an MPEG-1 file with a 1000-byte ID3v2 tag), its
// title and path telling it apart.
inline SongRecord Song(uint32_t length, const std::string& title = "song") {
  SongRecord r{};
  std::memcpy(r.tag_block, "TAG", 3);
  std::strncpy(reinterpret_cast<char*>(r.tag_block + kTagTitle), title.c_str(), kTagTextSize);
  std::memcpy(r.tag_block + kTagArtist, "artist", 6);
  std::memcpy(r.tag_block + kTagAlbum, "album", 5);
  std::snprintf(r.source_path, sizeof r.source_path, "/music/%s.mp3", title.c_str());
  r.audio_offset = 1000;
  r.file_size = 1000 + length;
  r.data_size = length - 128;
  r.play_time_ms = length / 16;
  r.bit_rate = 128;
  r.allocation_link = 0xDEADBEEF;
  return r;
}

// The same as an MPEG-2 file that the card gets with a 4-byte substitute header first.
inline SongRecord LowSamplingSong(uint32_t file_bytes, const std::string& title = "low") {
  SongRecord r = Song(file_bytes, title);
  r.low_sampling = 1;
  r.substitute_header_length = 4;
  const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x64};
  std::memcpy(r.substitute_header, header, 4);
  return r;
}

inline CharacterSelection Character(const std::string& path) {
  CharacterSelection c{};
  c.chosen = 1;
  std::strncpy(c.path, path.c_str(), sizeof c.path - 1);
  return c;
}

inline std::string Title(const SongRecord& r) {
  return std::string(reinterpret_cast<const char*>(r.tag_block + kTagTitle),
                     strnlen(reinterpret_cast<const char*>(r.tag_block + kTagTitle), kTagTextSize));
}

}  // namespace cardlib::testing

#include "cardlib/store/song_buffer.hpp"

namespace cardlib::testing {

// The buffer as a load of an empty record file leaves it for a card of `capacity` bytes.
inline void LoadEmpty(SongBuffer& b, uint32_t capacity) {
  b.measured_capacity = capacity;
  ResetSongBuffer(b);
  b.blocks = MakeBlockList(capacity);
  // As a load leaves it: the card's directory is known, and empty.
  b.card_directory_known = 1;
  b.card_song_count = 0;
}

}  // namespace cardlib::testing
