#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "cardlib/layout/card_layout.hpp"
#include "cardlib/store/block_list.hpp"

namespace cardlib {
namespace {

constexpr uint32_t kMiB = 1024 * 1024;
constexpr uint32_t kData = kSongDataAddress;

// Ascending, touching, covering the song data area exactly, and no two free blocks side by side.
void ExpectWellFormed(const BlockList& list, uint32_t capacity) {
  uint64_t at = kData;
  for (size_t i = 0; i < list.blocks.size(); ++i) {
    const Block& b = list.blocks[i];
    EXPECT_EQ(b.start, at) << "block " << i;
    if (i > 0) {
      EXPECT_FALSE(!b.used && !list.blocks[i - 1].used) << "free blocks side by side at " << i;
    }
    at += b.length;
  }
  EXPECT_EQ(at, list.blocks.empty() ? kData : capacity);
}

// Free 1 MiB, used 1 MiB, free 2 MiB, used up to the end.
BlockList OneAndTwoMiBFree(uint32_t capacity) {
  BlockList list = MakeBlockList(capacity);
  EXPECT_TRUE(TakeBlock(list, kData, 4 * kMiB));
  EXPECT_TRUE(TakeBlock(list, kData + 4 * kMiB, capacity - kData - 4 * kMiB));
  ReleaseBlock(list, kData);
  EXPECT_TRUE(TakeBlock(list, kData, kMiB));
  EXPECT_TRUE(TakeBlock(list, kData + kMiB, kMiB));
  ReleaseBlock(list, kData);
  return list;
}

TEST(BlockListTest, NewListIsOneFreeBlockOverTheSongDataArea) {
  const BlockList list = MakeBlockList(32 * kMiB);
  ASSERT_EQ(list.blocks.size(), 1u);
  EXPECT_EQ(list.blocks[0], (Block{false, kData, 32 * kMiB - kData}));
  EXPECT_TRUE(MakeBlockList(kData).blocks.empty());
  EXPECT_FALSE(FindFreeBlock(MakeBlockList(kData), 1).start);
}

TEST(BlockListTest, FirstFitTakesTheLowestFreeBlockThatIsLargeEnoughNotTheBestFitting) {
  const uint32_t capacity = 32 * kMiB;
  BlockList list = OneAndTwoMiBFree(capacity);
  // Free: 1 MiB at the start, 2 MiB after a used MiB, and nothing else.
  EXPECT_EQ(FindFreeBlock(list, kMiB).start, kData);
  EXPECT_EQ(FindFreeBlock(list, kMiB / 2).start, kData);
  EXPECT_EQ(FindFreeBlock(list, kMiB + 1).start, kData + 2 * kMiB);
  // A tight block later does not win over a loose one earlier.
  ASSERT_TRUE(TakeBlock(list, kData + 2 * kMiB, kMiB + kMiB / 2));
  EXPECT_EQ(FindFreeBlock(list, kMiB / 2).start, kData);
  ExpectWellFormed(list, capacity);
}

TEST(BlockListTest, FragmentationIndicatorTellsPiecesFromTooLittleSpace) {
  const BlockList list = OneAndTwoMiBFree(32 * kMiB);
  struct Case {
    uint32_t length;
    bool fragmented;
  };
  for (const Case c : {Case{5 * kMiB / 2, true}, Case{3 * kMiB, true}, Case{3 * kMiB + 1, false}, Case{4 * kMiB, false}}) {
    const FreeBlockSearch found = FindFreeBlock(list, c.length);
    EXPECT_FALSE(found.start) << c.length;
    EXPECT_EQ(found.fragmented, c.fragmented) << c.length;
  }
}

TEST(BlockListTest, TakeBlockSplitsTheFreeBlockAroundTheSongRoundedUpTo512) {
  const uint32_t capacity = kData + 8192;
  struct Case {
    uint32_t start;
    uint32_t length;
    std::vector<Block> after;
  };
  const std::vector<Case> cases = {
      {kData, 1, {{true, kData, 512}, {false, kData + 512, 7680}}},
      {kData + 1024, 1000, {{false, kData, 1024}, {true, kData + 1024, 1024}, {false, kData + 2048, 6144}}},
      {kData + 7680, 512, {{false, kData, 7680}, {true, kData + 7680, 512}}},
      {kData, 8192, {{true, kData, 8192}}},
  };
  for (const Case& c : cases) {
    BlockList list = MakeBlockList(capacity);
    ASSERT_TRUE(TakeBlock(list, c.start, c.length)) << c.start;
    EXPECT_EQ(list.blocks, c.after) << c.start;
  }
}

TEST(BlockListTest, TakeBlockRefusesWhatNoSingleFreeBlockHoldsAndChangesNothing) {
  const uint32_t capacity = kData + 8192;
  BlockList list = MakeBlockList(capacity);
  ASSERT_TRUE(TakeBlock(list, kData + 2048, 2048));
  const BlockList before = list;
  struct Case {
    uint32_t start;
    uint32_t length;
  };
  for (const Case c : {Case{kData + 2048, 512},   // the used block itself
                       Case{kData + 1536, 1024},  // runs into the used block
                       Case{kData - 512, 512},    // below the song data area
                       Case{kData + 7680, 1024},  // past the capacity
                       Case{0xFFFFFE00, 0xFFFFFFFF}}) {
    EXPECT_FALSE(TakeBlock(list, c.start, c.length)) << c.start;
    EXPECT_EQ(list.blocks, before.blocks);
  }
}

TEST(BlockListTest, ReleaseMergesWithTheFreeBlocksOnBothSides) {
  const uint32_t capacity = kData + 4 * 512;
  BlockList list = MakeBlockList(capacity);
  for (uint32_t k = 0; k < 4; ++k) ASSERT_TRUE(TakeBlock(list, kData + 512 * k, 512));
  ReleaseBlock(list, kData);
  ReleaseBlock(list, kData + 1024);
  ASSERT_EQ(list.blocks.size(), 4u);
  ReleaseBlock(list, kData + 512);  // between two free blocks: all three become one
  EXPECT_EQ(list.blocks, (std::vector<Block>{{false, kData, 1536}, {true, kData + 1536, 512}}));
  ReleaseBlock(list, kData + 1536);  // the block that ends exactly at the capacity
  EXPECT_EQ(list.blocks, (std::vector<Block>{{false, kData, 2048}}));
  ReleaseBlock(list, kData + 512);  // no used block starts there: nothing happens
  EXPECT_EQ(list.blocks, (std::vector<Block>{{false, kData, 2048}}));
}

TEST(BlockListTest, DeletingTheFirstTwoSongsGivesOneFreeBlockThatASongNeedingBothFits) {
  BlockList list = MakeBlockList(kData + 3 * kMiB);
  ASSERT_TRUE(TakeBlock(list, kData, kMiB));
  ASSERT_TRUE(TakeBlock(list, kData + kMiB, kMiB));
  ASSERT_TRUE(TakeBlock(list, kData + 2 * kMiB, kMiB));
  ReleaseBlock(list, kData);
  EXPECT_FALSE(FindFreeBlock(list, 2 * kMiB).start);
  ReleaseBlock(list, kData + kMiB);
  EXPECT_EQ(list.blocks.front(), (Block{false, kData, 2 * kMiB}));
  EXPECT_EQ(FindFreeBlock(list, 2 * kMiB).start, kData);
}

// Against a model that marks every 512-byte unit: random songs added by first fit and removed.
TEST(BlockListTest, RandomAddsAndReleasesAgreeWithAUnitMap) {
  const uint32_t units = 400;
  const uint32_t capacity = kData + units * 512;
  std::mt19937 engine(7);
  const auto random = [&engine] { return static_cast<uint32_t>(engine()); };
  BlockList list = MakeBlockList(capacity);
  std::vector<int> owner(units, -1);
  std::vector<std::pair<uint32_t, uint32_t>> songs;  // start, units
  for (int step = 0; step < 3000; ++step) {
    if (songs.size() < 64 && random() % 3 != 0) {
      const uint32_t length = 1 + random() % (40 * 512);
      const uint32_t need = (length + 511) / 512;
      // First fit over the model: the first free run that holds the song.
      std::optional<uint32_t> model;
      for (uint32_t u = 0; u < units && !model; ++u) {
        if (owner[u] >= 0 || (u > 0 && owner[u - 1] < 0)) continue;  // not the start of a free run
        uint32_t end = u;
        while (end < units && owner[end] < 0) ++end;
        if (end - u >= need) model = u;
      }
      const FreeBlockSearch found = FindFreeBlock(list, length);
      ASSERT_EQ(found.start.has_value(), model.has_value()) << step;
      if (!found.start) continue;
      ASSERT_EQ(*found.start, kData + 512 * *model) << step;
      ASSERT_TRUE(TakeBlock(list, *found.start, length));
      for (uint32_t u = *model; u < *model + need; ++u) owner[u] = step;
      songs.push_back({*found.start, need});
    } else if (!songs.empty()) {
      const size_t pick = random() % songs.size();
      ReleaseBlock(list, songs[pick].first);
      const uint32_t first = (songs[pick].first - kData) / 512;
      for (uint32_t u = first; u < first + songs[pick].second; ++u) owner[u] = -1;
      songs.erase(songs.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    uint64_t free_units = 0;
    for (int o : owner) free_units += o < 0 ? 1 : 0;
    ASSERT_EQ(FreeBytes(list), free_units * 512) << step;
    if (step % 100 == 0) ExpectWellFormed(list, capacity);
  }
  ExpectWellFormed(list, capacity);
}

}  // namespace
}  // namespace cardlib
