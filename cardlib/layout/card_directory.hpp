#pragma once
// The watch's view of a card, from the card's first 0x4200 bytes (header block, song index and
// animation area) and its size. Damaged directories are described, never trusted: the list
// never runs past 64 entries, and songs whose block leaves the song data area are marked.
#include <cstdint>
#include <span>
#include <vector>

#include "cardlib/layout/card_layout.hpp"

namespace cardlib {

inline constexpr uint32_t kDirectorySize = kSongDataAddress;

struct DirectorySong {
  SongIndexEntry entry;
  uint8_t frames = 0;            // byte 0 of the song's animation entry
  bool in_song_data_area = true;  // the song's length from its start lies inside the card's data area
};

struct CardDirectory {
  HeaderBlock header;
  bool count_above_maximum = false;  // the header counts more than 64 songs
  bool counts_differ = false;        // bytes 4 and 10 of the header disagree
  std::vector<DirectorySong> songs;  // empty when the card is not initialised
};

CardDirectory ReadCardDirectory(std::span<const uint8_t, kDirectorySize> directory, uint64_t capacity);

}  // namespace cardlib
