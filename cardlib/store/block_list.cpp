/*
 * Keeps the map of used and free blocks by splitting a free block when a song is placed and
 * merging neighbours when one is released. Searching is separate from taking: FindFreeBlock leaves
 * the list alone, and TakeBlock checks the address it is given for itself.
 */
#include "cardlib/store/block_list.hpp"

#include <iterator>

#include "cardlib/layout/card_layout.hpp"

namespace cardlib {
namespace {
uint64_t End(const Block& b) { return uint64_t{b.start} + b.length; }
// Worked in 64 bits because rounding up can pass the 32-bit range; 1000 becomes 1024.
uint64_t RoundUpToBlock(uint32_t length) { return (uint64_t{length} + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment; }
}  // namespace

BlockList MakeBlockList(uint32_t capacity) {
  BlockList list;
  // With no two free blocks adjacent, 64 songs have at most 65 gaps around them, 129 blocks in
  // all.
  list.blocks.reserve(2 * kMaxSongs + 1);
  if (capacity > kSongDataAddress) list.blocks.push_back({false, kSongDataAddress, capacity - kSongDataAddress});
  return list;
}

FreeBlockSearch FindFreeBlock(const BlockList& list, uint32_t song_length) {
  FreeBlockSearch search;
  uint64_t total = 0;
  for (const Block& b : list.blocks) {
    if (b.used) continue;
    if (b.length >= song_length) {
      search.start = b.start;
      return search;
    }
    total += b.length;
  }
  // Free blocks of 1024 and 1024 make a 1500-byte song fragmented, but not a 3000-byte one.
  search.fragmented = total >= song_length;
  return search;
}

bool TakeBlock(BlockList& list, uint32_t start, uint32_t song_length) {
  const uint64_t length = RoundUpToBlock(song_length);
  auto& blocks = list.blocks;
  for (auto it = blocks.begin(); it != blocks.end(); ++it) {
    if (it->used || it->start > start || start + length > End(*it)) continue;
    const Block free = *it;
    const Block used{true, start, static_cast<uint32_t>(length)};
    const Block after{false, static_cast<uint32_t>(start + length), static_cast<uint32_t>(End(free) - start - length)};
    if (start > free.start) {
      it->length = start - free.start;  // the part before stays free
      // Insertion may move the vector's storage, so the returned iterator is needed to place the
      // rest behind the used block.
      it = blocks.insert(std::next(it), used);
    } else {
      *it = used;
    }
    if (after.length != 0) blocks.insert(std::next(it), after);
    return true;
  }
  return false;
}

void ReleaseBlock(BlockList& list, uint32_t start) {
  auto& blocks = list.blocks;
  auto it = blocks.begin();
  while (it != blocks.end() && !(it->used && it->start == start)) ++it;
  if (it == blocks.end()) return;
  it->used = false;
  if (it != blocks.begin() && !std::prev(it)->used) {
    std::prev(it)->length += it->length;
    // Erasing returns the block after the merged one; stepping back lets the next merge extend the
    // same block.
    it = std::prev(blocks.erase(it));
  }
  const auto next = std::next(it);
  if (next != blocks.end() && !next->used) {
    it->length += next->length;
    blocks.erase(next);
  }
}

uint64_t FreeBytes(const BlockList& list) {
  uint64_t total = 0;
  for (const Block& b : list.blocks)
    if (!b.used) total += b.length;
  return total;
}

}  // namespace cardlib
