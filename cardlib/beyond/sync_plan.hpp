#pragma once
// The plan that makes the watch hold the downloadable songs of a folder: which card songs stay,
// which go (only when asked), which files are added, in file-name order, and whether it all fits
// as the song store will place it (64 songs, capacity, first fit).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cardlib/layout/song_record.hpp"

namespace cardlib {

struct SyncCandidate {
  std::string name;  // file name, the order songs are added in
  SongRecord record;  // as the analysis filled it
};

struct CardSong {
  SongRecord record;
  uint32_t start = 0;
};

struct SyncPlan {
  std::vector<uint32_t> keep;      // card songs that a file of the folder matches
  std::vector<uint32_t> remove;    // card songs no file matches (only with remove_missing)
  std::vector<size_t> add;         // candidates not on the card, in name order
  std::vector<std::string> problems;  // why the plan cannot be carried out whole
  uint64_t free_after = 0;         // bytes of free blocks once carried out
  bool ok() const { return problems.empty(); }
};

// A card song is a file of the folder when its source path and file size are the file's, or when
// its title, artist, album and song length are.
bool SameSong(const SongRecord& on_card, const SongRecord& file);

SyncPlan PlanSync(std::span<const CardSong> card, std::span<const SyncCandidate> folder, uint32_t capacity,
                  bool remove_missing);

}  // namespace cardlib
