#pragma once
// The watch's card: a header block, a song index, an animation area and the song data area.
// The card has no file system; these areas and their records are all the watch reads.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "cardlib/layout/song_record.hpp"

namespace cardlib {

// Card addresses (bytes from the start of the card).
inline constexpr uint32_t kHeaderBlockAddress = 0x0000;
inline constexpr uint32_t kHeaderBlockSize = 512;
inline constexpr uint32_t kSongIndexAddress = 0x0200;
inline constexpr uint32_t kAnimationAreaAddress = 0x2200;
inline constexpr uint32_t kSongDataAddress = 0x4200;  // also the smallest usable card
inline constexpr uint32_t kMaxSongs = 64;
inline constexpr uint32_t kSongIndexEntrySize = 128;
inline constexpr uint32_t kAnimationEntrySize = 128;
inline constexpr uint32_t kSongIndexSize = kMaxSongs * kSongIndexEntrySize;
inline constexpr uint32_t kAnimationAreaSize = kMaxSongs * kAnimationEntrySize;
inline constexpr uint32_t kBlockAlignment = 512;
static_assert(kSongIndexAddress == kHeaderBlockAddress + kHeaderBlockSize);
static_assert(kAnimationAreaAddress == kSongIndexAddress + kSongIndexSize);
static_assert(kSongDataAddress == kAnimationAreaAddress + kAnimationAreaSize);

inline constexpr uint32_t SongIndexEntryAddress(uint32_t k) { return kSongIndexAddress + kSongIndexEntrySize * k; }
inline constexpr uint32_t AnimationEntryAddress(uint32_t k) {
  return kAnimationAreaAddress + kAnimationEntrySize * k;
}

// A card smaller than its directory areas cannot be used; one of exactly that size has an
// empty song data area.
inline constexpr bool CardCapacityUsable(uint64_t capacity) { return capacity >= kSongDataAddress; }
inline constexpr uint64_t SongDataAreaSize(uint64_t capacity) {
  return CardCapacityUsable(capacity) ? capacity - kSongDataAddress : 0;
}
// A block of `length` bytes at `start` lies inside the song data area of a card of `capacity` bytes.
inline constexpr bool BlockInSongDataArea(uint64_t start, uint64_t length, uint64_t capacity) {
  return start >= kSongDataAddress && start <= capacity && length <= capacity - start;
}

// ---- Header block ----------------------------------------------------------------------------
inline constexpr size_t kFormatTagSize = 8;
inline constexpr size_t kGenerationIdSize = 16;
inline constexpr std::array<uint8_t, kFormatTagSize> kFormatTag = {'2', '0', '0', '2', '0', '0', '0', '0'};
inline constexpr size_t kHeaderSongCountOffset = 4;
inline constexpr size_t kHeaderSongCountAgainOffset = 10;
inline constexpr size_t kHeaderFormatTagOffset = 64;
inline constexpr size_t kHeaderGenerationIdOffset = 72;
static_assert(kHeaderFormatTagOffset + kFormatTagSize == kHeaderGenerationIdOffset);
static_assert(kHeaderGenerationIdOffset + kGenerationIdSize <= kHeaderBlockSize);

using GenerationId = std::array<uint8_t, kGenerationIdSize>;
using HeaderBlockBytes = std::array<uint8_t, kHeaderBlockSize>;

// A header block as read from a card, taken apart; nothing is judged but the tag.
struct HeaderBlock {
  bool formatted = false;  // bytes 64-71 are the format tag
  std::array<uint8_t, kFormatTagSize> format_tag{};  // bytes 64-71 as found
  uint8_t song_count = 0;        // byte 4
  uint8_t song_count_again = 0;  // byte 10, written equal to byte 4
  GenerationId generation_id{};
};

// 512 zero bytes with the tag, the generation ID and the song count (low 8 bits, twice).
HeaderBlockBytes EncodeHeaderBlock(const GenerationId& generation_id, uint32_t song_count);
// The block an initialised card starts with: no songs.
inline HeaderBlockBytes EncodeInitialHeaderBlock(const GenerationId& generation_id) {
  return EncodeHeaderBlock(generation_id, 0);
}
HeaderBlock DecodeHeaderBlock(std::span<const uint8_t, kHeaderBlockSize> bytes);

// ---- Song index entry ------------------------------------------------------------------------
using SongIndexEntryBytes = std::array<uint8_t, kSongIndexEntrySize>;
using TagText = std::array<uint8_t, kTagTextSize>;  // byte for byte; no NUL when 30 long

struct SongIndexEntry {
  uint32_t start = 0;   // card address of the song block
  uint32_t length = 0;  // meaningful bytes in the block
  TagText title{};
  TagText artist{};
  TagText album{};
  uint32_t play_time_ms = 0;
};

inline constexpr size_t kIndexStartOffset = 0;
inline constexpr size_t kIndexLengthOffset = 4;
inline constexpr size_t kIndexTitleOffset = 8;
inline constexpr size_t kIndexArtistOffset = 40;
inline constexpr size_t kIndexAlbumOffset = 72;
inline constexpr size_t kIndexPlayTimeOffset = 104;
static_assert(kIndexTitleOffset + kTagTextSize + 2 == kIndexArtistOffset);
static_assert(kIndexArtistOffset + kTagTextSize + 2 == kIndexAlbumOffset);
static_assert(kIndexAlbumOffset + kTagTextSize + 2 == kIndexPlayTimeOffset);
static_assert(kIndexPlayTimeOffset + 4 + 20 == kSongIndexEntrySize);

SongIndexEntryBytes EncodeSongIndexEntry(const SongIndexEntry& entry);
SongIndexEntry DecodeSongIndexEntry(std::span<const uint8_t, kSongIndexEntrySize> bytes);
// The entry the directory write makes for a song whose block starts at `start`.
SongIndexEntry MakeSongIndexEntry(const SongRecord& record, uint32_t start);

// ---- Animation entry -------------------------------------------------------------------------
// The first 128 bytes of a character pattern file, byte 0 the frame count (0 to 15).
using AnimationEntry = std::array<uint8_t, kAnimationEntrySize>;

inline uint8_t AnimationFrameCount(std::span<const uint8_t, kAnimationEntrySize> entry) { return entry[0]; }
// A song without a character: no frames; the other 127 bytes are left as they are.
inline void SetNoCharacter(std::span<uint8_t, kAnimationEntrySize> entry) { entry[0] = 0; }
// The entry from a character pattern file's contents; nothing when it holds fewer than 128 bytes.
std::optional<AnimationEntry> AnimationEntryFromPattern(std::span<const uint8_t> pattern_file);

}  // namespace cardlib
