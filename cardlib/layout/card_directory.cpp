/*
 * Turns a card's leading bytes into a directory: the header decides whether songs are listed and
 * how many, then each song is put together from its index entry and its animation entry.
 */
#include "cardlib/layout/card_directory.hpp"

#include <algorithm>

namespace cardlib {

CardDirectory ReadCardDirectory(std::span<const uint8_t, kDirectorySize> directory, uint64_t capacity) {
  CardDirectory d;
  d.header = DecodeHeaderBlock(directory.first<kHeaderBlockSize>());
  if (!d.header.formatted) return d;
  d.counts_differ = d.header.song_count != d.header.song_count_again;
  d.count_above_maximum = d.header.song_count > kMaxSongs;
  // A count byte of 200 lists 64 songs; the last index entry then ends at 0x2200, still inside the
  // span.
  const uint32_t listed = std::min<uint32_t>(d.header.song_count, kMaxSongs);
  for (uint32_t k = 0; k < listed; ++k) {
    DirectorySong song;
    song.entry = DecodeSongIndexEntry(directory.subspan(SongIndexEntryAddress(k)).first<kSongIndexEntrySize>());
    song.frames = directory[AnimationEntryAddress(k)];
    song.in_song_data_area = BlockInSongDataArea(song.entry.start, song.entry.length, capacity);
    d.songs.push_back(song);
  }
  return d;
}

}  // namespace cardlib
