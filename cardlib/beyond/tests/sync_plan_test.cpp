/*
 * Gives PlanSync a list of card songs, a folder listing and a capacity, then checks which card
 * songs are kept or removed, which files are added and which problems are reported. Keep and
 * remove hold indexes into the card list, while add holds indexes into the folder list. No card is
 * involved: songs are placed by hand on 512-byte blocks so that the free gaps are known exactly.
 */
#include <gtest/gtest.h>

#include "cardlib/beyond/sync_plan.hpp"
#include "cardlib/layout/card_layout.hpp"
#include "cardlib/store/tests/song_samples.hpp"

namespace cardlib {
namespace {

using testing::Song;

// The capacity is an end address, not a size: the data area starts at kSongDataAddress and has
// 51200 bytes, or 50 KB.
constexpr uint32_t kCapacity = kSongDataAddress + 100 * 512;  // 100 blocks of song data

CardSong OnCard(const SongRecord& r, uint32_t block) { return {r, kSongDataAddress + 512 * block}; }
SyncCandidate File(const std::string& name, const SongRecord& r) { return {name, r}; }

TEST(SyncPlanTest, CardSongsAreMatchedByPathAndSizeOrByTagAndLength) {
  SongRecord adopted = Song(5000, "adopted");
  // Without a source path this song can be matched to b.mp3 by tag and length alone.
  adopted.source_path[0] = '\0';  // what adopt leaves: no source, the file from its audio offset
  adopted.audio_offset = 0;
  adopted.file_size = 5000;
  SongRecord edited = Song(3000, "edited");
  const std::vector<CardSong> card = {OnCard(Song(1000, "same"), 0), OnCard(adopted, 10), OnCard(edited, 20),
                                      OnCard(Song(2000, "gone"), 30)};
  SongRecord edited_now = Song(3100, "edited");  // the file grew since it was added
  const std::vector<SyncCandidate> folder = {File("c.mp3", Song(1000, "same")), File("b.mp3", Song(5000, "adopted")),
                                             File("a.mp3", edited_now), File("d.mp3", Song(700, "new"))};
  SyncPlan plan = PlanSync(card, folder, kCapacity, false);
  // With removal off, the old "edited" stays at index 2 even though its changed file is added as
  // well, and "gone" stays without a file.
  EXPECT_EQ(plan.keep, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_TRUE(plan.remove.empty());
  EXPECT_EQ(plan.add, (std::vector<size_t>{2, 3})) << "a.mp3 then d.mp3, in name order";
  EXPECT_TRUE(plan.ok());

  plan = PlanSync(card, folder, kCapacity, true);
  EXPECT_EQ(plan.keep, (std::vector<uint32_t>{0, 1}));
  // With removal on, index 2 goes because its file no longer matches in size, and index 3 because
  // the folder has no such song.
  EXPECT_EQ(plan.remove, (std::vector<uint32_t>{2, 3}));
  EXPECT_EQ(plan.add, (std::vector<size_t>{2, 3}));
}

TEST(SyncPlanTest, WhatDoesNotFitIsSaidBeforehandAsTheStoreWouldPlaceIt) {
  struct Case {
    const char* what;
    std::vector<CardSong> card;
    std::vector<SyncCandidate> folder;
    bool remove;
    std::vector<std::string> problems;
  };
  // Blocks 0-39 and 60-99 used, 40-59 free (20 blocks = 10240 bytes).
  const std::vector<CardSong> two = {OnCard(Song(40 * 512, "low"), 0), OnCard(Song(40 * 512, "high"), 60)};
  std::vector<SyncCandidate> many;
  // Names run from f100 to f165, three digits each so that name order equals number order. At one
  // block apiece all 66 would fit in 100 blocks, which leaves the song count as the limit that
  // refuses the last two.
  for (int i = 0; i < 66; ++i) many.push_back(File("f" + std::to_string(100 + i) + ".mp3", Song(512, "s" + std::to_string(i))));
  // Two files of 15 blocks: the first leaves 5 of the 20 free, 2.5 KB, shown as 3, against 7.5 KB
  // shown as 8. In pieces: blocks 0 and 50 are used, leaving two gaps of 49 blocks, 49 KB
  // together, but neither holds 60 blocks. With deletion both card songs go, so 70 blocks fit into
  // the emptied 100.
  const Case cases[] = {
      {"fits", two, {File("a.mp3", Song(20 * 512, "a"))}, false, {}},
      {"no room", two, {File("a.mp3", Song(20 * 512 + 1, "a"))}, false, {"a.mp3: needs 11 KB, only 10 KB would be free"}},
      {"two fit alone, not together", two,
       {File("a.mp3", Song(15 * 512, "a")), File("b.mp3", Song(15 * 512, "b"))}, false,
       {"b.mp3: needs 8 KB, only 3 KB would be free"}},
      {"in pieces", {OnCard(Song(512, "x"), 0), OnCard(Song(512, "y"), 50)},
       {File("a.mp3", Song(60 * 512, "a"))}, false,
       {"a.mp3: the free space is there (49 KB) but in pieces, none large enough for 30 KB"}},
      {"deleting makes room", two, {File("a.mp3", Song(70 * 512, "a"))}, true, {}},
      {"64 songs", {}, many, false, {"f164.mp3: the watch would hold more than 64 songs",
                                     "f165.mp3: the watch would hold more than 64 songs"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SyncPlan plan = PlanSync(c.card, c.folder, kCapacity, c.remove);
    EXPECT_EQ(plan.problems, c.problems);
  }
}

}  // namespace
}  // namespace cardlib
