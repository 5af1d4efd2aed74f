#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cardlib/layout/card_directory.hpp"
#include "cardlib/store/card_messages.hpp"
#include "cardlib/store/directory_write.hpp"
#include "cardlib/store/memory_card.hpp"
#include "cardlib/records/record_file.hpp"
#include "cardlib/store/tests/song_samples.hpp"
#include "platform/byte_order.hpp"
#include "platform/message_box.hpp"

namespace cardlib {
namespace {

using testing::Character;
using testing::LoadEmpty;
using testing::Song;
using testing::Title;
using zolaria::LoadLe32;

constexpr uint32_t kCardSize = 1024 * 1024;
constexpr uint32_t kSeed = 1234;
const std::filesystem::path kRecordFile = "/library/kavrodat0.id";
using Range = MemoryCard::Range;
const std::vector<Range> kDirectoryWrites = {{0x2200, 8192}, {0x200, 8192}, {0, 512}};

std::vector<uint8_t> Pattern(uint8_t frames, size_t size = 128) {
  std::vector<uint8_t> p(size);
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * 3 + 1);
  p[0] = frames;
  return p;
}

class DirectoryWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetMessageBoxPort(boxes_);
    card_.SetCid({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
    session_.record_file = kRecordFile;
    LoadEmpty(*b_, kCardSize);
    b_->header.cid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    files_.Put(kRecordFile, {'o', 'l', 'd'});
  }
  void TearDown() override { platform::SetMessageBoxPort(nullptr); }

  // Adds songs; those named with "s" are marked as on the card, those with "p" stay pending.
  void Add(const std::vector<std::string>& titles) {
    for (const auto& title : titles) {
      const uint32_t k = SongCount(*b_);
      ASSERT_TRUE(AddSong(*b_, Song(1000 + 700 * k, title)));
      b_->on_card[k] = title[0] == 's' ? 1 : 0;
    }
  }
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (uint32_t k = 0; k < SongCount(*b_); ++k) titles.push_back(Title(b_->songs[k]));
    return titles;
  }
  GenerationId GenerationAfter(int writes) const {
    PseudoRandom random(kSeed);
    GenerationId id{};
    for (int i = 0; i < writes; ++i) id = NewGenerationId(random);
    return id;
  }
  std::span<const uint8_t> CardAt(uint32_t address, uint32_t length) const {
    return std::span(card_.bytes()).subspan(address, length);
  }
  void ExpectErrorBox(uint32_t number) {
    const auto shown = boxes_->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, CardMessage(number));
    EXPECT_EQ(shown[0].caption, "VELTA Corvana Error Messages");
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Error);
  }

  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  MemoryCard card_{kCardSize, 0xEE};
  MemoryFiles files_;
  PseudoRandom random_{kSeed};
  CardSession session_{card_, files_, random_};
  std::unique_ptr<SongBuffer> b_ = std::make_unique<SongBuffer>();
};

TEST_F(DirectoryWriteTest, CardAndRecordFileHoldTheSongsOnTheCardByteForByte) {
  Add({"s0", "p1", "s2"});
  files_.Put("/chars/cat.chr", Pattern(5, 140));
  ASSERT_TRUE(AttachCharacter(*b_, 2, Character("/chars/cat.chr")));
  const SongRecord song0 = b_->songs[0], song2 = b_->songs[2];
  const uint32_t start0 = b_->header.start[0], start2 = b_->header.start[2];

  ASSERT_TRUE(WriteDirectory(session_, *b_));
  EXPECT_EQ(card_.writes(), kDirectoryWrites);
  EXPECT_TRUE(boxes_->shown().empty());

  // Header block: count 2 (the pending song is left out) and the new generation ID.
  const GenerationId generation = GenerationAfter(1);
  const auto header = EncodeHeaderBlock(generation, 2);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), CardAt(0, 512).begin()));
  // Song index: the two songs on the card, then the zeros the new buffer's image held.
  const auto entry0 = EncodeSongIndexEntry(MakeSongIndexEntry(song0, start0));
  const auto entry1 = EncodeSongIndexEntry(MakeSongIndexEntry(song2, start2));
  EXPECT_TRUE(std::equal(entry0.begin(), entry0.end(), CardAt(0x200, 128).begin()));
  EXPECT_TRUE(std::equal(entry1.begin(), entry1.end(), CardAt(0x280, 128).begin()));
  const auto rest = CardAt(0x300, 8192 - 256);
  EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](uint8_t v) { return v == 0; }));
  // Animation area: entry 0 without a character, entry 1 the first 128 bytes of the pattern.
  EXPECT_EQ(CardAt(0x2200, 1)[0], 0);
  const auto pattern = Pattern(5, 140);
  EXPECT_TRUE(std::equal(pattern.begin(), pattern.begin() + 128, CardAt(0x2280, 128).begin()));
  // The song data area is not touched.
  EXPECT_EQ(CardAt(kSongDataAddress, 1)[0], 0xEE);

  // Record file: header, two records, two animation entries.
  const auto& file = files_.Bytes(kRecordFile);
  ASSERT_EQ(file.size(), 336u + 2 * 860);
  EXPECT_EQ(std::memcmp(file.data(), "KVRO", 4), 0);
  EXPECT_EQ(LoadLe32(file, 4), 258u);
  EXPECT_TRUE(std::equal(b_->header.cid.begin(), b_->header.cid.end(), file.begin() + 8));
  EXPECT_TRUE(std::equal(generation.begin(), generation.end(), file.begin() + 24));
  EXPECT_EQ(LoadLe32(file, 40), 2u);
  EXPECT_EQ(LoadLe32(file, 44), start0);
  EXPECT_EQ(LoadLe32(file, 48), start2);
  EXPECT_TRUE(std::all_of(file.begin() + 300, file.begin() + 336, [](uint8_t v) { return v == 0; }));
  const auto record0 = EncodeSongRecord(song0), record1 = EncodeSongRecord(b_->songs[2]);
  EXPECT_TRUE(std::equal(record0.begin(), record0.end(), file.begin() + 336));
  EXPECT_TRUE(std::equal(record1.begin(), record1.end(), file.begin() + 336 + 732));
  EXPECT_TRUE(std::equal(file.begin() + 336 + 1464, file.end(), card_.bytes().begin() + 0x2200));

  // The pending song is back in its place, still pending; the generation ID stays new.
  EXPECT_EQ(Titles(), (std::vector<std::string>{"s0", "p1", "s2"}));
  EXPECT_EQ(b_->on_card[1], 0u);
  EXPECT_EQ(b_->pattern_loaded[2], 1u);
  EXPECT_EQ(b_->header.generation_id, generation);
  EXPECT_EQ(SongCount(*b_), 3u);
}

TEST_F(DirectoryWriteTest, WatchFindsTheSongsOnTheCardInOrderAfterAMoveAndAnUpdate) {
  Add({"s0", "s1", "p2", "s3"});
  files_.Put("/chars/a.chr", Pattern(4));
  ASSERT_TRUE(AttachCharacter(*b_, 3, Character("/chars/a.chr")));
  ASSERT_TRUE(MoveSong(*b_, 0, 3));  // s3 first; the blocks stay where they are
  ASSERT_TRUE(WriteDirectory(session_, *b_));

  const CardDirectory watch = ReadCardDirectory(std::span(card_.bytes()).first<kDirectorySize>(), kCardSize);
  EXPECT_TRUE(watch.header.formatted);
  EXPECT_FALSE(watch.counts_differ);
  ASSERT_EQ(watch.songs.size(), 3u);
  const uint32_t expected[] = {3, 0, 1};  // the old indexes, in the new order, without p2
  for (size_t k = 0; k < 3; ++k) {
    const DirectorySong& seen = watch.songs[k];
    const auto* title = reinterpret_cast<const char*>(seen.entry.title.data());
    EXPECT_EQ(std::string(title, strnlen(title, kTagTextSize)), "s" + std::to_string(expected[k]));
    EXPECT_EQ(seen.entry.length, SongLength(b_->songs[k]));
    EXPECT_TRUE(seen.in_song_data_area);
  }
  EXPECT_EQ(watch.songs[0].frames, 4);
  EXPECT_EQ(watch.songs[1].frames, 0);
  EXPECT_EQ(watch.songs[0].entry.start, b_->header.start[0]);
  EXPECT_LT(watch.songs[1].entry.start, watch.songs[0].entry.start);
}

TEST_F(DirectoryWriteTest, FailedCardWriteStopsWithItsMessageAndLeavesBufferAndFileAsTheyWere) {
  struct Case {
    int failing_write;
    uint32_t message;
    size_t writes;
  };
  for (const Case c : {Case{1, kMsgAnimationWriteFailed, 1}, Case{2, kMsgIndexWriteFailed, 2},
                       Case{3, kMsgIndexWriteFailed, 3}}) {
    SCOPED_TRACE(c.failing_write);
    Add({"s0", "p1"});
    card_.bytes().assign(kCardSize, 0xEE);
    card_.ClearWrites();
    boxes_->Clear();
    card_.FailWriteAt(c.failing_write);
    // As after a fresh load of the blank card: a write that failed leaves its directory unknown.
    b_->card_directory_known = 1;
    b_->card_song_count = 0;

    EXPECT_FALSE(WriteDirectory(session_, *b_));
    ExpectErrorBox(c.message);
    EXPECT_EQ(card_.writes(), std::vector<Range>(kDirectoryWrites.begin(), kDirectoryWrites.begin() + c.writes));
    EXPECT_EQ(files_.replaces(), 0);
    EXPECT_EQ(files_.Bytes(kRecordFile), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(Titles(), (std::vector<std::string>{"s0", "p1"}));
    EXPECT_EQ(b_->on_card[0], 1u);
    EXPECT_EQ(b_->on_card[1], 0u);
    // Only the ranges before the failing one reached the card.
    EXPECT_EQ(card_.bytes()[0x2200] == 0xEE, c.failing_write <= 1);
    EXPECT_EQ(card_.bytes()[0x200] == 0xEE, c.failing_write <= 2);
    EXPECT_EQ(card_.bytes()[0x40], 0xEE);
    while (SongCount(*b_) > 0) RemoveSong(*b_, 0);
  }
}

TEST_F(DirectoryWriteTest, RecordFileThatCannotBeSavedFailsTheWriteAndKeepsTheOldFile) {
  Add({"s0"});
  files_.FailReplaces(1);
  EXPECT_FALSE(WriteDirectory(session_, *b_));
  // Said as it is: the card was written, the file was not, and why, naming it.
  const auto shown = boxes_->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].caption, "VELTA Corvana Error Messages");
  EXPECT_EQ(shown[0].text.rfind("The MMC was written, but the PC data file could not be saved (", 0), 0u);
  EXPECT_NE(shown[0].text.find(kRecordFile.string()), std::string::npos) << shown[0].text;
  EXPECT_EQ(card_.writes(), kDirectoryWrites);
  EXPECT_EQ(card_.bytes()[4], 1);  // the card has its new directory
  EXPECT_EQ(files_.Bytes(kRecordFile), (std::vector<uint8_t>{'o', 'l', 'd'}));
  EXPECT_NE(session_.last_save_error.find(kRecordFile.string()), std::string::npos);
}

TEST_F(DirectoryWriteTest, ConnectsFirstWhenTheCardIsNotConnected) {
  Add({"s0"});
  card_.SetConnected(false);
  card_.SetConnectAnswer(false);
  EXPECT_FALSE(WriteDirectory(session_, *b_));
  EXPECT_EQ(card_.connects(), 1);
  EXPECT_TRUE(card_.writes().empty());
  EXPECT_EQ(files_.replaces(), 0);

  card_.SetConnectAnswer(true);
  std::vector<bool> cursor;
  session_.wait_cursor = [&cursor](bool on) { cursor.push_back(on); };
  EXPECT_TRUE(WriteDirectory(session_, *b_));
  EXPECT_EQ(card_.connects(), 2);
  EXPECT_EQ(card_.writes(), kDirectoryWrites);
  EXPECT_EQ(cursor, (std::vector<bool>{true, false}));
  // Connected now: no second dialog.
  EXPECT_TRUE(WriteDirectory(session_, *b_));
  EXPECT_EQ(card_.connects(), 2);
}

TEST_F(DirectoryWriteTest, UnloadedBufferWritesNothing) {
  ResetSongBuffer(*b_);
  card_.SetConnected(false);
  EXPECT_FALSE(WriteDirectory(session_, *b_));
  EXPECT_EQ(card_.connects(), 0);
  EXPECT_TRUE(card_.writes().empty());
}

TEST_F(DirectoryWriteTest, CharacterPatternIsReadOnceAndAnUnreadableOneIsCleared) {
  Add({"s0", "s1", "s2", "s3"});
  files_.Put("/chars/a.chr", Pattern(3));
  files_.Put("/chars/short.chr", Pattern(3, 127));
  files_.PutNotRegular("/chars/fifo.chr");
  ASSERT_TRUE(AttachCharacter(*b_, 0, Character("/chars/a.chr")));
  ASSERT_TRUE(AttachCharacter(*b_, 1, Character("/chars/short.chr")));
  ASSERT_TRUE(AttachCharacter(*b_, 2, Character("/chars/gone.chr")));
  ASSERT_TRUE(AttachCharacter(*b_, 3, Character("/chars/fifo.chr")));
  ASSERT_TRUE(WriteDirectory(session_, *b_));
  EXPECT_EQ(CardAt(0x2200, 1)[0], 3);
  for (uint32_t k = 1; k < 4; ++k) {
    EXPECT_EQ(CardAt(0x2200 + 128 * k, 1)[0], 0) << k;
    EXPECT_EQ(b_->songs[k].character.chosen, 0) << k;
    EXPECT_EQ(b_->songs[k].character.path[0], '\0') << k;
  }
  // The cleared selection reaches the record file too.
  const auto& file = files_.Bytes(kRecordFile);
  EXPECT_EQ(file[336 + 732 * 2 + 460], 0);

  // A loaded entry is not read again until the song gets a new character.
  files_.Put("/chars/a.chr", Pattern(9));
  ASSERT_TRUE(WriteDirectory(session_, *b_));
  EXPECT_EQ(CardAt(0x2200, 1)[0], 3);
  ASSERT_TRUE(AttachCharacter(*b_, 0, Character("/chars/a.chr")));
  ASSERT_TRUE(WriteDirectory(session_, *b_));
  EXPECT_EQ(CardAt(0x2200, 1)[0], 9);
}

TEST_F(DirectoryWriteTest, DeleteRemovesTheLastIndexFirstAndWritesNothingForPendingSongs) {
  Add({"s0", "p1", "s2", "p3", "s4"});
  const uint32_t indexes[] = {1, 3};
  ASSERT_TRUE(DeleteSongs(session_, *b_, indexes));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"s0", "s2", "s4"}));
  EXPECT_TRUE(card_.writes().empty());
  EXPECT_EQ(files_.replaces(), 0);
}

TEST_F(DirectoryWriteTest, DeletingASongOnTheCardWritesTheDirectory) {
  Add({"s0", "s1", "s2", "s3", "s4"});
  ASSERT_TRUE(WriteDirectory(session_, *b_));
  const auto old_entry4 = std::vector<uint8_t>(card_.bytes().begin() + 0x400, card_.bytes().begin() + 0x480);
  card_.ClearWrites();
  const uint32_t indexes[] = {0, 2};
  ASSERT_TRUE(DeleteSongs(session_, *b_, indexes));
  ASSERT_TRUE(DeleteSong(session_, *b_, 0));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"s3", "s4"}));
  // Each deletion changes the entries the card counts, so each begins with a header of its own.
  EXPECT_EQ(card_.writes().size(), 8u);
  EXPECT_EQ(card_.bytes()[4], 2);
  EXPECT_EQ(card_.bytes()[10], 2);
  // Entries past the count are not cleared: entry 4 still holds the old fifth song.
  EXPECT_TRUE(std::equal(old_entry4.begin(), old_entry4.end(), card_.bytes().begin() + 0x400));
  EXPECT_EQ(files_.Bytes(kRecordFile).size(), 336u + 2 * 860);
}

TEST_F(DirectoryWriteTest, DeleteWithAnIndexNotInTheTableChangesNothing) {
  Add({"s0", "p1", "s2"});
  const BlockList blocks = *b_->blocks;
  const uint32_t indexes[] = {0, 1, 7};
  EXPECT_FALSE(DeleteSongs(session_, *b_, indexes));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"s0", "p1", "s2"}));
  EXPECT_EQ(b_->blocks->blocks, blocks.blocks);
  EXPECT_TRUE(card_.writes().empty());
}

TEST_F(DirectoryWriteTest, DeleteWhoseDirectoryWriteFailsResetsAndDisconnects) {
  Add({"s0", "s1"});
  card_.FailWriteAt(2);
  EXPECT_FALSE(DeleteSong(session_, *b_, 1));
  ExpectErrorBox(kMsgIndexWriteFailed);
  EXPECT_FALSE(IsLoaded(*b_));
  EXPECT_EQ(SongCount(*b_), 0u);
  EXPECT_EQ(card_.disconnects(), 1);
  EXPECT_FALSE(card_.IsConnected());
}

// Two programs started in the same second draw the same IDs from a generator seeded by the time:
// the write must still take an ID the card does not already carry.
TEST_F(DirectoryWriteTest, TheNewGenerationIdIsNeverTheOneTheCardCarries) {
  Add({"s0"});
  b_->header.generation_id = GenerationAfter(1);  // what this session's generator gives first
  ASSERT_TRUE(WriteDirectory(session_, *b_));
  EXPECT_EQ(b_->header.generation_id, GenerationAfter(2));
  const auto header = EncodeHeaderBlock(GenerationAfter(2), 1);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), CardAt(0, 512).begin()));
}

// What an interruption after any write leaves: a header whose generation ID the record file does
// not carry (the next check says so), or a directory the record file describes entry by entry;
// and never a count over an entry that is not whole or points outside the song data area.
TEST_F(DirectoryWriteTest, AnInterruptionAfterAnyWriteLeavesACardTheRecordFileEitherDescribesOrDoesNotPass) {
  enum class Op { Add, Delete, Move, Character };
  files_.Put("/chars/a.chr", Pattern(6));
  for (const Op op : {Op::Add, Op::Delete, Op::Move, Op::Character}) {
    for (int completed = 0; completed <= 4; ++completed) {
      SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << ", writes completed " << completed);
      // Five songs on the card and the record file to match, written whole.
      b_ = std::make_unique<SongBuffer>();
      LoadEmpty(*b_, kCardSize);
      b_->header.cid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
      card_.bytes().assign(kCardSize, 0xEE);
      card_.FailWriteAt(0);
      Add({"s0", "s1", "s2", "s3", "s4"});
      ASSERT_TRUE(WriteDirectory(session_, *b_));
      card_.ClearWrites();
      const auto old_file = files_.Bytes(kRecordFile);

      switch (op) {
        case Op::Add: Add({"s5"}); break;
        case Op::Delete: ASSERT_TRUE(RemoveSong(*b_, 1)); break;
        case Op::Move: ASSERT_TRUE(MoveSong(*b_, 0, 4)); break;
        case Op::Character: ASSERT_TRUE(AttachCharacter(*b_, 2, Character("/chars/a.chr"))); break;
      }
      card_.FailWriteAt(completed + 1);  // the process stops before that write
      const bool finished = WriteDirectory(session_, *b_);
      if (!finished) {
        ASSERT_EQ(files_.Bytes(kRecordFile), old_file);  // stopped before the save
      }
      boxes_->Clear();

      const CardDirectory watch = ReadCardDirectory(std::span(card_.bytes()).first<kDirectorySize>(), kCardSize);
      for (const DirectorySong& song : watch.songs) {
        EXPECT_TRUE(song.in_song_data_area);
        EXPECT_GE(song.entry.start, kSongDataAddress);
        EXPECT_GT(song.entry.length, 0u);
      }
      const RecordFileContents file = ParseRecordFile(files_.Bytes(kRecordFile));
      ASSERT_EQ(file.problem, RecordFileProblem::None);
      if (watch.header.generation_id != file.header.generation_id) continue;  // the check says 110
      // The check would pass: the card must be what the file says.
      ASSERT_EQ(watch.songs.size(), file.header.song_count);
      bool differs = false;
      for (uint32_t k = 0; k < file.header.song_count; ++k) {
        const auto expected = EncodeSongIndexEntry(MakeSongIndexEntry(file.songs[k], file.header.start[k]));
        differs = differs || !std::equal(expected.begin(), expected.end(), CardAt(SongIndexEntryAddress(k), 128).begin()) ||
                  !std::equal(file.animation[k].begin(), file.animation[k].end(),
                              CardAt(AnimationEntryAddress(k), 128).begin());
      }
      EXPECT_FALSE(differs);
    }
  }
}

}  // namespace
}  // namespace cardlib
