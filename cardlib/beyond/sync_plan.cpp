#include "cardlib/beyond/sync_plan.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "cardlib/layout/card_layout.hpp"
#include "cardlib/store/block_list.hpp"

namespace cardlib {
namespace {

std::string Kb(uint64_t bytes) { return std::to_string((bytes + 1023) / 1024) + " KB"; }

}  // namespace

bool SameSong(const SongRecord& on_card, const SongRecord& file) {
  const size_t a = strnlen(on_card.source_path, kPathSize), b = strnlen(file.source_path, kPathSize);
  if (a > 0 && a == b && std::memcmp(on_card.source_path, file.source_path, a) == 0 && on_card.file_size == file.file_size)
    return true;
  return std::memcmp(on_card.tag_block + kTagTitle, file.tag_block + kTagTitle, 3 * kTagTextSize) == 0 &&
         SongLength(on_card) == SongLength(file);
}

SyncPlan PlanSync(std::span<const CardSong> card, std::span<const SyncCandidate> folder, uint32_t capacity,
                  bool remove_missing) {
  SyncPlan plan;
  std::vector<size_t> order(folder.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return folder[x].name < folder[y].name; });

  std::vector<bool> file_on_card(folder.size(), false);
  for (uint32_t k = 0; k < card.size(); ++k) {
    bool matched = false;
    for (size_t f = 0; f < folder.size(); ++f) {
      if (!file_on_card[f] && SameSong(card[k].record, folder[f].record)) {
        file_on_card[f] = true;
        matched = true;
        break;
      }
    }
    if (matched || !remove_missing) plan.keep.push_back(k);
    else plan.remove.push_back(k);
  }
  for (const size_t f : order)
    if (!file_on_card[f]) plan.add.push_back(f);

  // The card as the song store will see it: the kept songs' blocks, then first fit for each file.
  BlockList blocks = MakeBlockList(capacity);
  for (const uint32_t k : plan.keep) TakeBlock(blocks, card[k].start, SongLength(card[k].record));
  size_t songs = plan.keep.size();
  for (const size_t f : plan.add) {
    const SongRecord& r = folder[f].record;
    const uint32_t length = SongLength(r);
    if (songs >= kMaxSongs) {
      plan.problems.push_back(folder[f].name + ": the watch would hold more than 64 songs");
      continue;
    }
    const FreeBlockSearch search = FindFreeBlock(blocks, length);
    if (!search.start) {
      plan.problems.push_back(folder[f].name + (search.fragmented
                                                    ? ": the free space is there (" + Kb(FreeBytes(blocks)) +
                                                          ") but in pieces, none large enough for " + Kb(length)
                                                    : ": needs " + Kb(length) + ", only " + Kb(FreeBytes(blocks)) +
                                                          " would be free"));
      continue;
    }
    TakeBlock(blocks, *search.start, length);
    ++songs;
  }
  plan.free_after = FreeBytes(blocks);
  return plan;
}

}  // namespace cardlib
