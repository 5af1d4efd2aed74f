#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cardlib/store/card_messages.hpp"
#include "cardlib/store/song_buffer.hpp"
#include "cardlib/store/tests/song_samples.hpp"
#include "platform/message_box.hpp"

namespace cardlib {
namespace {

using testing::Character;
using testing::LoadEmpty;
using testing::LowSamplingSong;
using testing::Song;
using testing::Title;

constexpr uint32_t kMiB = 1024 * 1024;
constexpr uint32_t kData = kSongDataAddress;

class SongBufferTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetMessageBoxPort(boxes_); }
  void TearDown() override { platform::SetMessageBoxPort(nullptr); }

  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (uint32_t k = 0; k < SongCount(*b_); ++k) titles.push_back(Title(b_->songs[k]));
    return titles;
  }
  // Adds songs of the given lengths named s0, s1, ... and marks them as on the card.
  void AddOnCard(const std::vector<uint32_t>& lengths) {
    for (uint32_t length : lengths) {
      const uint32_t k = SongCount(*b_);
      ASSERT_TRUE(AddSong(*b_, Song(length, "s" + std::to_string(k))));
      b_->on_card[k] = 1;
    }
  }
  void ExpectOneWarning(uint32_t number) {
    const auto shown = boxes_->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, CardMessage(number));
    EXPECT_EQ(shown[0].caption, "VELTA Corvana Confirmation Messages");
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Warning);
    EXPECT_EQ(shown[0].buttons, platform::MessageButtons::Ok);
  }

  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  std::unique_ptr<SongBuffer> b_ = std::make_unique<SongBuffer>();
};

TEST_F(SongBufferTest, NewBufferIsNotLoadedAndRefusesEveryChangeWithoutABox) {
  const SongBuffer& b = *b_;
  EXPECT_EQ(b.header.magic, kRecordFileMagic);
  EXPECT_EQ(b.header.version, 258u);
  EXPECT_EQ(b.list_current, 1u);
  EXPECT_FALSE(IsLoaded(b));
  const Space space = ReportSpace(b);
  EXPECT_EQ(space.total_kb, 32768u);
  EXPECT_EQ(space.free_kb, 0u);

  const SongRecord* list[64];
  uint32_t count = 99;
  EXPECT_FALSE(AddSong(*b_, Song(1000)));
  EXPECT_FALSE(RemoveSong(*b_, 0));
  EXPECT_FALSE(MoveSong(*b_, 1, 0));
  EXPECT_FALSE(AttachCharacter(*b_, 0, Character("/a.chr")));
  EXPECT_FALSE(ListSongs(*b_, list, count));
  EXPECT_EQ(count, 99u);
  EXPECT_TRUE(boxes_->shown().empty());
  EXPECT_EQ(b.list_current, 1u);
}

TEST_F(SongBufferTest, AddAppendsAPendingSongInTheFirstFreeBlock) {
  LoadEmpty(*b_, 32 * kMiB);
  SongRecord record = Song(1'000'000, "first");
  ASSERT_TRUE(AddSong(*b_, record));
  ASSERT_TRUE(AddSong(*b_, Song(5000, "second")));
  EXPECT_EQ(SongCount(*b_), 2u);
  EXPECT_EQ(b_->header.start[0], kData);
  EXPECT_EQ(b_->header.start[1], kData + 1'000'448);
  EXPECT_EQ(b_->on_card[0], 0u);
  EXPECT_EQ(b_->pattern_loaded[1], 0u);
  EXPECT_EQ(b_->list_current, 0u);
  // The record is the caller's, whole; only the library's link is its own.
  record.allocation_link = b_->songs[0].allocation_link;
  EXPECT_EQ(std::memcmp(&b_->songs[0], &record, sizeof record), 0);
  EXPECT_TRUE(AnyPendingSong(*b_));
}

TEST_F(SongBufferTest, SixtyFifthSongIsRefusedWith131AndTheTableIsUnchanged) {
  LoadEmpty(*b_, 32 * kMiB);
  for (int k = 0; k < 64; ++k) ASSERT_TRUE(AddSong(*b_, Song(1000, "s" + std::to_string(k))));
  const BlockList blocks = *b_->blocks;
  EXPECT_FALSE(AddSong(*b_, Song(1000, "s64")));
  ExpectOneWarning(kMsgTooManySongs);
  EXPECT_EQ(SongCount(*b_), 64u);
  EXPECT_EQ(b_->blocks->blocks, blocks.blocks);
  EXPECT_EQ(Title(b_->songs[63]), "s63");
}

TEST_F(SongBufferTest, FragmentedSpaceGives133AndTooLittleSpaceGives132) {
  // Free blocks of 1 MiB and 2 MiB only, separated by a used block.
  LoadEmpty(*b_, kData + 5 * kMiB);
  AddOnCard({kMiB, kMiB, 2 * kMiB, kMiB});
  ASSERT_TRUE(RemoveSong(*b_, 2));
  ASSERT_TRUE(RemoveSong(*b_, 0));
  ASSERT_EQ(ReportSpace(*b_).free_kb, 3072u);
  const BlockList blocks = *b_->blocks;

  struct Case {
    uint32_t length;
    uint32_t message;
  };
  for (const Case c : {Case{5 * kMiB / 2, kMsgFragmented}, Case{4 * kMiB, kMsgInsufficientMemory}}) {
    boxes_->Clear();
    EXPECT_FALSE(AddSong(*b_, Song(c.length, "big")));
    ExpectOneWarning(c.message);
    EXPECT_EQ(SongCount(*b_), 2u);
    EXPECT_EQ(b_->blocks->blocks, blocks.blocks);
  }
  // First fit, not best fit: half a MiB goes into the 1 MiB block at the start.
  ASSERT_TRUE(AddSong(*b_, Song(kMiB / 2, "half")));
  EXPECT_EQ(b_->header.start[2], kData);
}

TEST_F(SongBufferTest, LowSamplingSongNeedsItsSubstituteHeaderRoomToo) {
  // File bytes 1,048,576 plus a 4-byte header: a block of 1,049,088 bytes.
  const SongRecord song = LowSamplingSong(1'048'576);
  ASSERT_EQ(SongBlockLength(song), 1'049'088u);
  LoadEmpty(*b_, kData + 1'048'576);
  EXPECT_FALSE(AddSong(*b_, song));
  ExpectOneWarning(kMsgInsufficientMemory);

  LoadEmpty(*b_, kData + 1'049'088);
  ASSERT_TRUE(AddSong(*b_, song));
  EXPECT_EQ(ReportSpace(*b_).free_kb, 0u);
  EXPECT_EQ(b_->blocks->blocks, (std::vector<Block>{{true, kData, 1'049'088}}));
}

TEST_F(SongBufferTest, RemoveSongClosesTheGapInAllFivePerSongArraysAndFreesTheBlock) {
  LoadEmpty(*b_, 32 * kMiB);
  AddOnCard({1000, 2000, 3000, 4000});
  for (uint32_t k = 0; k < 4; ++k) {
    b_->on_card[k] = k % 2;
    b_->pattern_loaded[k] = 10 + k;
    b_->animation[k].fill(static_cast<uint8_t>(0xA0 + k));
  }
  const auto starts = b_->header.start;
  bool was_on_card = false;
  ASSERT_TRUE(RemoveSong(*b_, 1, &was_on_card));
  EXPECT_TRUE(was_on_card);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"s0", "s2", "s3"}));
  for (uint32_t k = 1; k < 3; ++k) {
    EXPECT_EQ(b_->header.start[k], starts[k + 1]);
    EXPECT_EQ(b_->on_card[k], (k + 1) % 2);
    EXPECT_EQ(b_->pattern_loaded[k], 11 + k);
    EXPECT_EQ(b_->animation[k][127], 0xA1 + k);
  }
  // The block of the removed song is free again: the next small song goes there.
  EXPECT_EQ(FindFreeBlock(*b_->blocks, 2000).start, starts[1]);
  EXPECT_FALSE(RemoveSong(*b_, 3));
  EXPECT_EQ(b_->list_current, 0u);  // unchanged by removal (the adds set it)
}

TEST_F(SongBufferTest, MoveSongChangesOnlyTheOrder) {
  LoadEmpty(*b_, 32 * kMiB);
  AddOnCard({1000, 2000, 3000, 4000, 5000, 6000});
  b_->list_current = 1;
  b_->animation[5][0] = 7;
  b_->on_card[5] = 0;
  const uint32_t start5 = b_->header.start[5];
  const BlockList blocks = *b_->blocks;

  ASSERT_TRUE(MoveSong(*b_, 2, 5));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"s0", "s1", "s5", "s2", "s3", "s4"}));
  EXPECT_EQ(b_->header.start[2], start5);
  EXPECT_EQ(b_->animation[2][0], 7);
  EXPECT_EQ(b_->on_card[2], 0u);
  EXPECT_EQ(b_->on_card[5], 1u);
  EXPECT_EQ(b_->blocks->blocks, blocks.blocks);
  EXPECT_EQ(b_->list_current, 0u);

  ASSERT_TRUE(MoveSong(*b_, 5, 2));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"s0", "s1", "s2", "s3", "s4", "s5"}));
  EXPECT_EQ(b_->header.start[5], start5);

  for (auto [t, s] : {std::pair{3u, 3u}, std::pair{6u, 0u}, std::pair{0u, 6u}}) EXPECT_FALSE(MoveSong(*b_, t, s));
}

TEST_F(SongBufferTest, AttachCopiesTheSelectionAndAsksForTheEntryToBeReadAgain) {
  LoadEmpty(*b_, 32 * kMiB);
  AddOnCard({1000});
  b_->pattern_loaded[0] = 1;
  b_->list_current = 1;
  ASSERT_TRUE(AttachCharacter(*b_, 0, Character("/chars/cat.chr")));
  EXPECT_EQ(b_->songs[0].character.chosen, 1);
  EXPECT_STREQ(b_->songs[0].character.path, "/chars/cat.chr");
  EXPECT_EQ(b_->pattern_loaded[0], 0u);
  EXPECT_EQ(b_->list_current, 0u);
  EXPECT_FALSE(AttachCharacter(*b_, 1, Character("/chars/dog.chr")));
}

TEST_F(SongBufferTest, ListHandsOutTheLibrarysOwnRecordsWhenThereIsRoomForAll) {
  LoadEmpty(*b_, 32 * kMiB);
  AddOnCard({1000, 2000, 3000});
  const SongRecord* list[3] = {};
  uint32_t count = 0;
  EXPECT_FALSE(ListSongs(*b_, std::span(list).first(2), count));
  ASSERT_TRUE(ListSongs(*b_, list, count));
  EXPECT_EQ(count, 3u);
  for (uint32_t k = 0; k < 3; ++k) EXPECT_EQ(list[k], &b_->songs[k]);
}

TEST_F(SongBufferTest, SpaceIsReportedInWholeKilobytes) {
  LoadEmpty(*b_, 32 * kMiB);
  Space space = ReportSpace(*b_);
  EXPECT_EQ(space.total_kb, 32768u);
  EXPECT_EQ(space.free_kb, 32751u);  // 32768 - 16.5, rounded down
  AddOnCard({1000});                 // two 512-byte units
  EXPECT_EQ(ReportSpace(*b_).free_kb, 32750u);

  b_->measured_capacity = 16 * kMiB;
  ResetSongBuffer(*b_);
  space = ReportSpace(*b_);
  EXPECT_EQ(space.total_kb, 16384u);
  EXPECT_EQ(space.free_kb, 0u);
}

TEST_F(SongBufferTest, ResetEmptiesTheTableButLeavesRecordsAndFlags) {
  LoadEmpty(*b_, 32 * kMiB);
  AddOnCard({1000, 2000});
  ResetSongBuffer(*b_);
  EXPECT_FALSE(IsLoaded(*b_));
  EXPECT_EQ(SongCount(*b_), 0u);
  EXPECT_EQ(b_->list_current, 1u);
  EXPECT_EQ(Title(b_->songs[1]), "s1");
  EXPECT_EQ(b_->on_card[1], 1u);
  EXPECT_NE(b_->header.start[1], 0u);
}

TEST_F(SongBufferTest, DropPendingSongsRemovesThemAndFreesTheirBlocks) {
  LoadEmpty(*b_, 32 * kMiB);
  AddOnCard({1000});
  ASSERT_TRUE(AddSong(*b_, Song(2000, "p1")));
  AddOnCard({3000});
  ASSERT_TRUE(AddSong(*b_, Song(4000, "p3")));
  DropPendingSongs(*b_);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"s0", "s2"}));
  EXPECT_FALSE(AnyPendingSong(*b_));
  EXPECT_EQ(FreeBytes(*b_->blocks), 32 * kMiB - kData - 1024 - 3072);
}

TEST_F(SongBufferTest, SetAsideKeepsTheBlocksOfThePendingSongs) {
  LoadEmpty(*b_, 32 * kMiB);
  ASSERT_TRUE(AddSong(*b_, Song(2000, "p0")));
  AddOnCard({1000, 3000});
  ASSERT_TRUE(AddSong(*b_, Song(4000, "p3")));
  const BlockList blocks = *b_->blocks;
  const uint32_t start1 = b_->header.start[1];
  SetAsidePendingSongs(*b_);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(b_->header.start[0], start1);
  EXPECT_EQ(b_->blocks->blocks, blocks.blocks);
}

}  // namespace
}  // namespace cardlib
