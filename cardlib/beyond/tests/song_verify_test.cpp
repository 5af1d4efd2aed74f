/*
 * Compares a card image with what was written to it, for song data and for the directory. SetUp
 * downloads two sample songs and writes the card, so b_ holds the records and start addresses that
 * the tests pass to VerifySong and VerifyDirectory. The tests then flip bytes in the card image,
 * or make reads fail, and look at how the result names the damage.
 */
#include <gtest/gtest.h>

#include "cardlib/beyond/song_verify.hpp"
#include "cardlib/beyond/tests/card_fixture.hpp"

namespace cardlib {
namespace {

using testing::MakeSong;
using testing::SampleSong;

class SongVerifyTest : public testing::CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    // Song "one" is made with 3000 but covers 3004 bytes on the card, so its last byte is at
    // offset 3003 and filler begins at 3004.
    songs_ = {MakeSong("one", true, 0, 3000, true), MakeSong("two", false, 600, 5000, true)};
    for (const auto& s : songs_) Download(s);
    Write();
  }
  // Pairs the records with their start addresses in table order, so position k here is the index
  // that entries_differ reports.
  std::vector<ListedSong> Listed() const {
    std::vector<ListedSong> listed;
    for (uint32_t k = 0; k < SongCount(*b_); ++k) listed.push_back({b_->songs[k], b_->header.start[k]});
    return listed;
  }
  std::vector<SampleSong> songs_;
};

TEST_F(SongVerifyTest, ASongReadBackIsComparedUpToItsLengthNotItsFiller) {
  const uint32_t start = b_->header.start[0];
  EXPECT_EQ(VerifySong(card_, start, b_->songs[0], songs_[0].file).outcome, VerifyOutcome::Same);
  card_.bytes()[start + 3004] ^= 0xFF;  // filler after the 3004 bytes
  EXPECT_EQ(VerifySong(card_, start, b_->songs[0], songs_[0].file).outcome, VerifyOutcome::Same);
  card_.bytes()[start + 2] ^= 0x01;  // inside the substitute header
  SongVerification v = VerifySong(card_, start, b_->songs[0], songs_[0].file);
  EXPECT_EQ(v.outcome, VerifyOutcome::Differs);
  EXPECT_EQ(v.first_difference, 2u);
  // Flipping the same bit again restores the byte; otherwise the next check would still stop at
  // offset 2 instead of reaching 3003.
  card_.bytes()[start + 2] ^= 0x01;
  card_.bytes()[start + 3003] ^= 0x10;  // the song's last byte
  v = VerifySong(card_, start, b_->songs[0], songs_[0].file);
  EXPECT_EQ(v.outcome, VerifyOutcome::Differs);
  EXPECT_EQ(v.first_difference, 3003u);

  const std::vector<uint8_t> shorter(songs_[1].file.begin(), songs_[1].file.end() - 1);
  EXPECT_EQ(VerifySong(card_, b_->header.start[1], b_->songs[1], shorter).outcome, VerifyOutcome::FileShort);
  // Comes last because the failure stays switched on for the reads that follow.
  card_.FailReads(true);
  EXPECT_EQ(VerifySong(card_, b_->header.start[1], b_->songs[1], songs_[1].file).outcome,
            VerifyOutcome::CardUnreadable);
}

TEST_F(SongVerifyTest, TheDirectoryReadBackNamesWhatDiffers) {
  const GenerationId id = b_->header.generation_id;
  EXPECT_TRUE(VerifyDirectory(card_, id, Listed()).same());

  GenerationId other = id;
  other[5] ^= 1;
  EXPECT_FALSE(VerifyDirectory(card_, other, Listed()).header_same);
  const std::vector<ListedSong> first_only = {Listed()[0]};
  EXPECT_FALSE(VerifyDirectory(card_, id, first_only).header_same) << "the count is part of the header";

  card_.bytes()[SongIndexEntryAddress(1) + kIndexTitleOffset] ^= 0x20;
  const DirectoryVerification v = VerifyDirectory(card_, id, Listed());
  EXPECT_TRUE(v.header_same);
  // One damaged title byte is charged to entry 1 alone and leaves the header result true.
  EXPECT_EQ(v.entries_differ, std::vector<uint32_t>{1});
  card_.FailReads(true);
  EXPECT_FALSE(VerifyDirectory(card_, id, Listed()).readable);
}

}  // namespace
}  // namespace cardlib
