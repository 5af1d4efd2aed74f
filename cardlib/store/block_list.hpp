#pragma once
// The map of the card's song data area: blocks in ascending address order that cover it
// exactly, each free or holding one song. At most 64 used blocks, so a vector is all it needs.
#include <cstdint>
#include <optional>
#include <vector>

namespace cardlib {

struct Block {
  bool used = false;
  uint32_t start = 0;   // card address
  uint32_t length = 0;  // bytes
  bool operator==(const Block&) const = default;
};

struct BlockList {
  std::vector<Block> blocks;
};

// One free block from the start of the song data area to `capacity` (none on a card that has
// no song data area).
BlockList MakeBlockList(uint32_t capacity);

struct FreeBlockSearch {
  std::optional<uint32_t> start;  // the lowest-addressed free block of at least the length
  bool fragmented = false;        // none fits, but the free blocks together would
};
FreeBlockSearch FindFreeBlock(const BlockList& list, uint32_t song_length);

// Takes a block of `song_length` rounded up to 512 at `start`, inside one free block whose
// rest stays free; false (nothing changed) when no free block holds it whole.
bool TakeBlock(BlockList& list, uint32_t start, uint32_t song_length);

// Frees the first used block that starts at `start` and merges it with free neighbours.
void ReleaseBlock(BlockList& list, uint32_t start);

uint64_t FreeBytes(const BlockList& list);

}  // namespace cardlib
