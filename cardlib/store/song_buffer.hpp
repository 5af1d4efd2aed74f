#pragma once
// The song buffer: the library's picture of the card's songs and of the changes not yet on it.
// Songs 0 to n - 1 are in the watch's order; five per-song arrays (start table, on-card flags,
// pattern-loaded flags, song records, animation entries) always move together. While no block
// list exists the buffer is not loaded and every change is refused.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "cardlib/layout/card_layout.hpp"
#include "cardlib/layout/song_record.hpp"
#include "cardlib/records/record_file.hpp"
#include "cardlib/store/block_list.hpp"

namespace cardlib {

inline constexpr uint32_t kInitialCapacity = 0x2000000;  // 32 MiB, until a card is measured

struct SongBuffer {
  RecordFileHeader header;  // the record file header image; song count n and start table inside
  uint32_t list_current = 1;  // 1: nothing here that the card lacks
  std::array<uint32_t, kMaxSongs> on_card{};         // 1: the song's data are on the card
  std::array<uint32_t, kMaxSongs> pattern_loaded{};  // 1: its animation entry matches its character
  std::optional<BlockList> blocks;                   // none while not loaded
  uint32_t capacity_in_use = kInitialCapacity;
  uint32_t measured_capacity = 0;
  std::array<SongRecord, kMaxSongs> songs{};
  std::array<uint8_t, kSongIndexSize> index_image{};
  std::array<AnimationEntry, kMaxSongs> animation{};

  // The directory the card holds since the last load or directory write: the song count in its
  // header block and the index and animation bytes of those songs. Not known after a write that
  // stopped half way, and then the next write trusts nothing of it.
  uint32_t card_directory_known = 0;
  uint32_t card_song_count = 0;
  GenerationId card_generation_id{};
  uint32_t list_outdated = 0;  // another program changed the card since the list was read
  std::array<uint8_t, kSongIndexSize> card_index{};
  std::array<uint8_t, kAnimationAreaSize> card_animation{};
};

inline uint32_t SongCount(const SongBuffer& b) { return b.header.song_count; }
inline bool IsLoaded(const SongBuffer& b) { return b.blocks.has_value(); }
bool AnyPendingSong(const SongBuffer& b);

// Not loaded, no songs, capacity in use = measured capacity, list current. The records, flags,
// start table and images stay as they are.
void ResetSongBuffer(SongBuffer& b);

// Appends a pending song in the first free block that holds it. Refused without a box while not
// loaded; with warning 131 at 64 songs, 133 when the free space is there but in pieces, else 132.
bool AddSong(SongBuffer& b, const SongRecord& record);

// Takes song i out of the table and frees its block; `was_on_card` tells whether the card held it.
bool RemoveSong(SongBuffer& b, uint32_t index, bool* was_on_card = nullptr);

// Puts song `source` at `target`, the songs between moving one place towards `source`. Only
// the order changes: every song keeps its block.
bool MoveSong(SongBuffer& b, uint32_t target, uint32_t source);

// A new character for song i; its animation entry is read again at the next directory write.
bool AttachCharacter(SongBuffer& b, uint32_t index, const CharacterSelection& selection);

// Pointers to the library's own records, valid until the table changes; refused when `out`
// has no room for all of them.
bool ListSongs(const SongBuffer& b, std::span<const SongRecord*> out, uint32_t& count);

struct Space {
  uint32_t total_kb = 0;  // capacity in use, directory areas included
  uint32_t free_kb = 0;   // the free blocks together
};
Space ReportSpace(const SongBuffer& b);

// Takes the pending songs out of the table without freeing their blocks, for the directory
// write, which puts them back.
void SetAsidePendingSongs(SongBuffer& b);
// Gives up the pending songs and frees their blocks.
void DropPendingSongs(SongBuffer& b);

}  // namespace cardlib
