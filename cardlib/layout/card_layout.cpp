/*
 * Converts header blocks and song index entries between structs and the card's fixed byte layout,
 * and builds index entries from song records. Each encoder starts from zeroed bytes and puts its
 * fields at the offsets the matching decoder reads. Index entry fields therefore survive a round
 * trip, while bytes that belong to no field come back as zero.
 */
#include "cardlib/layout/card_layout.hpp"

#include <algorithm>

#include "platform/byte_order.hpp"

namespace cardlib {
namespace {
using zolaria::LoadLe32;
using zolaria::StoreLe32;

// The full 30 bytes are copied even when the text ends earlier; the two bytes before the next
// field stay zero from the caller's array.
void PutText(std::span<uint8_t> b, size_t at, const TagText& text) { std::copy(text.begin(), text.end(), &b[at]); }

TagText GetText(std::span<const uint8_t> b, size_t at) {
  TagText text{};
  std::copy_n(&b[at], kTagTextSize, text.begin());
  return text;
}

TagText TagField(const SongRecord& record, size_t at) {
  TagText text{};
  std::copy_n(&record.tag_block[at], kTagTextSize, text.begin());
  return text;
}
}  // namespace

HeaderBlockBytes EncodeHeaderBlock(const GenerationId& generation_id, uint32_t song_count) {
  HeaderBlockBytes b{};
  // The cast keeps only the low byte, so a count of 256 would read back as no songs.
  b[kHeaderSongCountOffset] = static_cast<uint8_t>(song_count);
  b[kHeaderSongCountAgainOffset] = static_cast<uint8_t>(song_count);
  std::copy(kFormatTag.begin(), kFormatTag.end(), &b[kHeaderFormatTagOffset]);
  std::copy(generation_id.begin(), generation_id.end(), &b[kHeaderGenerationIdOffset]);
  return b;
}

HeaderBlock DecodeHeaderBlock(std::span<const uint8_t, kHeaderBlockSize> bytes) {
  HeaderBlock h;
  std::copy_n(&bytes[kHeaderFormatTagOffset], kFormatTagSize, h.format_tag.begin());
  // The remaining fields are filled in even when the tag does not match, so callers must look at
  // formatted before using them.
  h.formatted = h.format_tag == kFormatTag;
  h.song_count = bytes[kHeaderSongCountOffset];
  h.song_count_again = bytes[kHeaderSongCountAgainOffset];
  std::copy_n(&bytes[kHeaderGenerationIdOffset], kGenerationIdSize, h.generation_id.begin());
  return h;
}

SongIndexEntryBytes EncodeSongIndexEntry(const SongIndexEntry& entry) {
  SongIndexEntryBytes b{};
  StoreLe32(b, kIndexStartOffset, entry.start);
  StoreLe32(b, kIndexLengthOffset, entry.length);
  PutText(b, kIndexTitleOffset, entry.title);
  PutText(b, kIndexArtistOffset, entry.artist);
  PutText(b, kIndexAlbumOffset, entry.album);
  StoreLe32(b, kIndexPlayTimeOffset, entry.play_time_ms);
  return b;
}

SongIndexEntry DecodeSongIndexEntry(std::span<const uint8_t, kSongIndexEntrySize> bytes) {
  SongIndexEntry e;
  e.start = LoadLe32(bytes, kIndexStartOffset);
  e.length = LoadLe32(bytes, kIndexLengthOffset);
  e.title = GetText(bytes, kIndexTitleOffset);
  e.artist = GetText(bytes, kIndexArtistOffset);
  e.album = GetText(bytes, kIndexAlbumOffset);
  e.play_time_ms = LoadLe32(bytes, kIndexPlayTimeOffset);
  return e;
}

SongIndexEntry MakeSongIndexEntry(const SongRecord& record, uint32_t start) {
  SongIndexEntry e;
  // Clears the low byte: 0x4321 becomes 0x4300, while a 512-byte boundary such as 0x4400 is
  // unchanged.
  e.start = start & ~uint32_t{0xFF};
  // The song's own length, not SongBlockLength, which is rounded up to 512-byte units.
  e.length = SongLength(record);
  e.title = TagField(record, kTagTitle);
  e.artist = TagField(record, kTagArtist);
  e.album = TagField(record, kTagAlbum);
  e.play_time_ms = record.play_time_ms;
  return e;
}

std::optional<AnimationEntry> AnimationEntryFromPattern(std::span<const uint8_t> pattern_file) {
  // A shorter file would make the copy read past its end; in a longer one the bytes from 128 on
  // are ignored.
  if (pattern_file.size() < kAnimationEntrySize) return std::nullopt;
  AnimationEntry entry;
  std::copy_n(pattern_file.begin(), kAnimationEntrySize, entry.begin());
  return entry;
}

}  // namespace cardlib
