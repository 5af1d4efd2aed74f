#include "cardlib/store/song_buffer.hpp"

#include <algorithm>

#include "cardlib/store/card_messages.hpp"

namespace cardlib {
namespace {

// Calls `f` with each of the five per-song arrays, so that whatever moves one song moves all.
template <typename F>
void ForEachSongArray(SongBuffer& b, F&& f) {
  f(b.header.start);
  f(b.on_card);
  f(b.pattern_loaded);
  f(b.songs);
  f(b.animation);
}

// Songs from + 1 to end - 1 one place down; the slot at end - 1 keeps what it held.
void CloseGap(SongBuffer& b, uint32_t from, uint32_t end) {
  ForEachSongArray(b, [&](auto& a) { std::copy(a.begin() + from + 1, a.begin() + end, a.begin() + from); });
}

}  // namespace

bool AnyPendingSong(const SongBuffer& b) {
  const uint32_t n = SongCount(b);
  return std::any_of(b.on_card.begin(), b.on_card.begin() + n, [](uint32_t f) { return f == 0; });
}

void ResetSongBuffer(SongBuffer& b) {
  b.blocks.reset();
  b.header.song_count = 0;
  b.capacity_in_use = b.measured_capacity;
  b.list_current = 1;
  b.card_directory_known = 0;
  b.list_outdated = 0;
}

bool AddSong(SongBuffer& b, const SongRecord& record) {
  if (!IsLoaded(b)) return false;
  const uint32_t n = SongCount(b);
  if (n >= kMaxSongs) {
    ShowCardWarning(kMsgTooManySongs);
    return false;
  }
  const uint32_t length = SongLength(record);
  const FreeBlockSearch found = FindFreeBlock(*b.blocks, length);
  if (!found.start) {
    ShowCardWarning(found.fragmented ? kMsgFragmented : kMsgInsufficientMemory);
    return false;
  }
  b.songs[n] = record;
  if (!TakeBlock(*b.blocks, *found.start, length)) return false;  // cannot happen: the block fits
  b.songs[n].allocation_link = *found.start;
  b.header.start[n] = *found.start;
  b.on_card[n] = 0;
  b.pattern_loaded[n] = 0;
  b.list_current = 0;
  b.header.song_count = n + 1;
  return true;
}

bool RemoveSong(SongBuffer& b, uint32_t index, bool* was_on_card) {
  const uint32_t n = SongCount(b);
  if (!IsLoaded(b) || n == 0 || index >= n) return false;
  if (was_on_card != nullptr) *was_on_card = b.on_card[index] != 0;
  ReleaseBlock(*b.blocks, b.header.start[index]);
  CloseGap(b, index, n);
  b.header.song_count = n - 1;
  return true;
}

bool MoveSong(SongBuffer& b, uint32_t target, uint32_t source) {
  const uint32_t n = SongCount(b);
  if (!IsLoaded(b) || n == 0 || target >= n || source >= n || target == source) return false;
  ForEachSongArray(b, [&](auto& a) {
    if (target > source)
      std::rotate(a.begin() + source, a.begin() + source + 1, a.begin() + target + 1);
    else
      std::rotate(a.begin() + target, a.begin() + source, a.begin() + source + 1);
  });
  b.list_current = 0;
  return true;
}

bool AttachCharacter(SongBuffer& b, uint32_t index, const CharacterSelection& selection) {
  const uint32_t n = SongCount(b);
  if (!IsLoaded(b) || n == 0 || index >= n) return false;
  b.songs[index].character = selection;
  b.pattern_loaded[index] = 0;
  b.list_current = 0;
  return true;
}

bool ListSongs(const SongBuffer& b, std::span<const SongRecord*> out, uint32_t& count) {
  const uint32_t n = SongCount(b);
  if (!IsLoaded(b) || n > out.size()) return false;
  for (uint32_t k = 0; k < n; ++k) out[k] = &b.songs[k];
  count = n;
  return true;
}

Space ReportSpace(const SongBuffer& b) {
  Space space;
  space.total_kb = b.capacity_in_use / 1024;
  if (b.blocks) space.free_kb = static_cast<uint32_t>(FreeBytes(*b.blocks) / 1024);
  return space;
}

void SetAsidePendingSongs(SongBuffer& b) {
  for (uint32_t k = SongCount(b); k-- > 0;) {
    if (b.on_card[k] != 0) continue;
    CloseGap(b, k, SongCount(b));
    b.header.song_count -= 1;
  }
}

void DropPendingSongs(SongBuffer& b) {
  for (uint32_t k = SongCount(b); k-- > 0;)
    if (b.on_card[k] == 0) RemoveSong(b, k);
}

}  // namespace cardlib
