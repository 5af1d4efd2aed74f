#include <gtest/gtest.h>

#include "cardlib/beyond/card_adopt.hpp"
#include "cardlib/beyond/song_pull.hpp"
#include "cardlib/beyond/tests/card_fixture.hpp"
#include "cardlib/records/card_identity.hpp"
#include "cardlib/store/card_messages.hpp"
#include "platform/byte_order.hpp"

namespace cardlib {
namespace {

using testing::MakeSong;
using testing::SampleSong;

class CardAdoptTest : public testing::CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    songs_ = {MakeSong("Tagged One", false, 1000, 9000, true), MakeSong("Low", true, 0, 4000, false),
              MakeSong("Third", true, 200, 6000, true)};
    for (const auto& s : songs_) Download(s);
    b_->songs[1].character = CharacterSelection{1, "/chars/cat.chr"};
    std::vector<uint8_t> cat(128);
    for (size_t i = 0; i < cat.size(); ++i) cat[i] = static_cast<uint8_t>(i + 1);
    cat[0] = 4;
    files_.Put("/chars/cat.chr", cat);
    Write();
    // The card as it stands, the PC's record file gone.
    files_.Remove(kRecordFile);
    b_ = std::make_unique<SongBuffer>();
    written_ = card_.bytes();
  }
  std::filesystem::path Library() const { return RecordFilePath(); }

  std::vector<SampleSong> songs_;
  std::vector<uint8_t> written_;
};

TEST_F(CardAdoptTest, TheCardsOwnDirectoryBecomesARecordFileThatKeepsEverySong) {
  std::string problem;
  ASSERT_EQ(AdoptCard(session_, *b_, problem), AdoptResult::Adopted) << problem;
  EXPECT_EQ(card_.bytes(), written_) << "the card is only read";
  ASSERT_TRUE(IsLoaded(*b_));
  ASSERT_EQ(SongCount(*b_), 3u);

  const SongRecord& tagged = b_->songs[0];
  EXPECT_EQ(tagged.file_size, 9000u) << "the file from its audio offset";
  EXPECT_EQ(tagged.audio_offset, 0u);
  EXPECT_EQ(tagged.data_size, 9000u - 128);
  EXPECT_EQ(tagged.low_sampling, 0u);
  EXPECT_EQ(tagged.bit_rate, 128u);
  EXPECT_EQ(tagged.channel_mode, 1u);
  EXPECT_EQ(tagged.play_time_ms, songs_[0].record.play_time_ms);
  EXPECT_EQ(tagged.source_path[0], '\0');
  EXPECT_EQ(0, std::memcmp(tagged.tag_block, songs_[0].record.tag_block, 128)) << "the tag at the song's end";

  const SongRecord& low = b_->songs[1];
  EXPECT_EQ(low.low_sampling, 1u);
  EXPECT_EQ(low.substitute_header_length, 4u);
  EXPECT_EQ(0, std::memcmp(low.substitute_header, testing::kMpeg2Substitute, 4));
  EXPECT_EQ(low.file_size, 4000u);
  EXPECT_EQ(low.bit_rate, 64u);
  EXPECT_EQ(low.channel_mode, 3u);
  EXPECT_EQ(low.tag_block[kTagGenre], 255);
  EXPECT_EQ(low.character.chosen, 1);
  EXPECT_EQ(b_->animation[1][0], 4) << "the card's pattern";
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(SongLength(b_->songs[k]), SongLength(songs_[k].record)) << k;
    const auto pulled = PullSong(card_, b_->header.start[k], b_->songs[k]);
    ASSERT_TRUE(pulled);
    EXPECT_TRUE(std::equal(pulled->begin(), pulled->end(), songs_[k].file.begin() + songs_[k].record.audio_offset,
                           songs_[k].file.end()))
        << k;
  }

  // The identity check now passes, and a later directory write keeps the pattern and the songs.
  auto again = std::make_unique<SongBuffer>();
  ASSERT_TRUE(ReadSongList(session_, *again));
  EXPECT_TRUE(boxes_->shown().empty());
  ASSERT_EQ(SongCount(*again), 3u);
  ASSERT_TRUE(MoveSong(*again, 0, 2));
  ASSERT_TRUE(WriteDirectory(session_, *again));
  EXPECT_EQ(card_.bytes()[AnimationEntryAddress(2)], 4);
  const auto entry = DecodeSongIndexEntry(std::span<const uint8_t, 128>(card_.bytes().data() + SongIndexEntryAddress(0), 128));
  EXPECT_EQ(entry.start, b_->header.start[2]);
  EXPECT_EQ(entry.length, 6004u);
}

TEST_F(CardAdoptTest, ARecordFileThatAlreadyDescribesTheCardIsLeftAlone) {
  std::string problem;
  ASSERT_EQ(AdoptCard(session_, *b_, problem), AdoptResult::Adopted);
  const auto file = files_.Bytes(session_.record_file);
  const int replaces = files_.replaces();
  EXPECT_EQ(AdoptCard(session_, *b_, problem), AdoptResult::AlreadyKnown);
  EXPECT_EQ(files_.replaces(), replaces);
  EXPECT_EQ(files_.Bytes(session_.record_file), file);
}

TEST_F(CardAdoptTest, AnOutOfDateRecordFileIsReplaced) {
  std::string problem;
  ASSERT_EQ(AdoptCard(session_, *b_, problem), AdoptResult::Adopted);
  card_.bytes()[kHeaderGenerationIdOffset] ^= 0x55;  // written elsewhere since: message 110
  b_ = std::make_unique<SongBuffer>();
  ASSERT_EQ(CheckCardIdentity(session_, *b_).message, kMsgDataDiffer);
  ASSERT_EQ(AdoptCard(session_, *b_, problem), AdoptResult::Adopted) << problem;
  EXPECT_EQ(b_->header.generation_id[0], card_.bytes()[kHeaderGenerationIdOffset]);
  EXPECT_EQ(SongCount(*b_), 3u);
}

TEST_F(CardAdoptTest, ADirectoryThatDoesNotHoldTogetherIsRefusedAndNothingChanges) {
  using zolaria::LoadLe32;
  using zolaria::StoreLe32;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* problem;
  };
  const int replaces = files_.replaces();
  const uint32_t start1 = LoadLe32(written_, SongIndexEntryAddress(1));
  const Case cases[] = {
      {"counts differ", [](auto& c) { c[kHeaderSongCountAgainOffset] = 2; }, "two different song counts (3 and 2)"},
      {"too many", [](auto& c) { c[4] = c[10] = 65; }, "65 songs, more than the 64 an MMC can hold"},
      {"not initialised", [](auto& c) { c[kHeaderFormatTagOffset] = 'X'; }, "not been initialized"},
      {"overlap", [&](auto& c) { StoreLe32(c, SongIndexEntryAddress(2), start1 + 512); }, "song 3 of the MMC's directory overlaps"},
      {"outside", [](auto& c) { StoreLe32(c, SongIndexEntryAddress(2) + 4, kCardSize); }, "song 3 of the MMC's directory lies outside"},
      {"below the data area", [](auto& c) { StoreLe32(c, SongIndexEntryAddress(0), 0x2200); }, "song 1 of the MMC's directory lies outside"},
      {"unaligned", [](auto& c) { StoreLe32(c, SongIndexEntryAddress(1), 0x4300); }, "does not start on a 512-byte block"},
      {"empty", [](auto& c) { StoreLe32(c, SongIndexEntryAddress(0) + 4, 0); }, "song 1 of the MMC's directory has no data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    card_.bytes() = written_;
    c.damage(card_.bytes());
    const auto damaged = card_.bytes();
    b_ = std::make_unique<SongBuffer>();
    std::string problem;
    EXPECT_EQ(AdoptCard(session_, *b_, problem), AdoptResult::Refused);
    EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    EXPECT_EQ(card_.bytes(), damaged);
    EXPECT_FALSE(files_.Exists(session_.record_file));
    EXPECT_EQ(files_.replaces(), replaces);
    EXPECT_FALSE(IsLoaded(*b_));
  }
  card_.bytes() = written_;
  card_.FailCidRead(true);
  std::string problem;
  EXPECT_EQ(AdoptCard(session_, *b_, problem), AdoptResult::Refused);
  EXPECT_EQ(problem, CardMessage(kMsgReadFailed));
  EXPECT_FALSE(files_.Exists(session_.record_file));
}

}  // namespace
}  // namespace cardlib
