/*
 * Runs the identity check between a card and the PC's record file, and the reading, initialising
 * and formatting built on it, against a card held in memory with scripted message boxes. A typical
 * case brings card and file into step, disturbs one of them (another CID, a changed generation ID,
 * a damaged file, a failing write), and then compares the return value, the boxes shown, the bytes
 * on the card and what the buffer still holds. Answers are queued before the call that asks, and
 * boxes and writes are cleared after the preparation so that only the call under test is counted.
 * Card byte 4 is read as the song count and bytes 72 to 87 as the generation ID.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cardlib/records/card_identity.hpp"
#include "cardlib/records/kept_record_files.hpp"
#include "cardlib/store/card_messages.hpp"
#include "cardlib/store/directory_write.hpp"
#include "cardlib/store/memory_card.hpp"
#include "cardlib/store/tests/song_samples.hpp"
#include "platform/byte_order.hpp"
#include "platform/last_error.hpp"
#include "platform/message_box.hpp"
#include "testing/temp_folder.hpp"

namespace cardlib {
namespace {

namespace fs = std::filesystem;
using platform::MessageAnswer;
using testing::LowSamplingSong;
using testing::Song;
using testing::Title;
using zolaria::LoadLe32;
using zolaria::StoreLe32;

constexpr uint32_t kCardSize = 4 * 1024 * 1024;
// Fixed so that a second generator with the same seed can produce the generation ID a test has to
// expect.
constexpr uint32_t kSeed = 99;
const CardId kCid = {0x15, 0, 0, 'Z', 'O', 'L', 'C', 'A', 'R', 'D', 0x10, 1, 2, 3, 4, 0x81};
const CardId kOtherCid = {0x15, 0, 0, 'O', 'T', 'H', 'E', 'R', 'C', 'A', 0x10, 9, 9, 9, 9, 0x81};

// Gives each test a new 4 MB card, an empty set of files and a temporary home folder; nothing is
// initialised until a test calls for it.
class CardIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* home = std::getenv("ZOLARIA_HOME")) saved_home_ = home;
    ::setenv("ZOLARIA_HOME", home_.path().c_str(), 1);
    // The session was built before SetUp ran, so its path is set again here, once the environment
    // points to the temporary folder.
    session_.record_file = RecordFilePath();
    platform::SetMessageBoxPort(boxes_);
    card_.SetCid(kCid);
  }
  void TearDown() override {
    // The message box port is global, so it is let go here; otherwise the next test could still
    // talk to this one's boxes.
    platform::SetMessageBoxPort(nullptr);
    // The optional keeps a variable that was unset apart from one that was set to an empty text,
    // so the environment ends as it began.
    if (saved_home_) {
      ::setenv("ZOLARIA_HOME", saved_home_->c_str(), 1);
    } else {
      ::unsetenv("ZOLARIA_HOME");
    }
  }

  fs::path RecordFile() const { return home_.path() / "data" / "kavrodat0.id"; }
  const std::vector<uint8_t>& FileBytes() const { return files_.Bytes(RecordFile()); }
  // The card initialised through the check's question, and the buffer loaded from it.
  void Initialise() {
    // The answer has to be queued first, because ReadSongList asks its question before it returns.
    boxes_->Answer(MessageAnswer::Yes);
    ASSERT_TRUE(ReadSongList(session_, *b_));
    // Boxes and writes of the preparation are dropped, so a later check for no writes or one box
    // speaks of the test's own calls alone.
    boxes_->Clear();
    card_.ClearWrites();
  }
  // Songs added, marked as downloaded, and the directory written.
  void AddOnCard(const std::vector<SongRecord>& songs) {
    for (const SongRecord& s : songs) {
      // Taken before AddSong, while the count is still the index that the new song is about to
      // get; after the call it would be one too high.
      const uint32_t k = SongCount(*b_);
      ASSERT_TRUE(AddSong(*b_, s));
      // Marks the song as downloaded without sending any song data; these tests look at the
      // directory and the record file, not at the audio.
      b_->on_card[k] = 1;
    }
    ASSERT_TRUE(WriteDirectory(session_, *b_));
    boxes_->Clear();
    card_.ClearWrites();
  }
  void ExpectBoxes(const std::vector<std::string>& texts) {
    const auto shown = boxes_->shown();
    // The sizes are asserted before the loop so that it cannot index past the shown boxes. A
    // failed assert leaves this helper, but the calling test goes on.
    ASSERT_EQ(shown.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(shown[i].text, texts[i]) << i;
  }
  std::string FileProblem(const std::string& what) const {
    return "The PC data file \"" + RecordFile().string() + "\" " + what + ".";
  }
  std::vector<std::string> Titles() const {
    std::vector<std::string> titles;
    for (uint32_t k = 0; k < SongCount(*b_); ++k) titles.push_back(Title(b_->songs[k]));
    return titles;
  }

  zolaria::testing::TempFolder home_;
  std::optional<std::string> saved_home_;
  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  MemoryCard card_{kCardSize};
  MemoryFiles files_;
  PseudoRandom random_{kSeed};
  // Members are initialised in the order of declaration, so the session must stay below the card,
  // files and generator it is built from.
  CardSession session_{card_, files_, random_};
  std::unique_ptr<SongBuffer> b_ = std::make_unique<SongBuffer>();
};

TEST_F(CardIdentityTest, NewCardIsInitialisedOnYesWithAHeaderBlockAndAnEmptyRecordFile) {
  // Cleared first, so that ERROR_BAD_FORMAT below must come from this check and not from an
  // earlier call.
  platform::SetLastError(0);
  // The check reports its message but shows nothing itself: after it and ReadSongList together,
  // one box is counted.
  const IdentityCheck check = CheckCardIdentity(session_, *b_);
  EXPECT_FALSE(check.passed);
  EXPECT_EQ(check.message, kMsgCannotVerifyCard);
  EXPECT_TRUE(check.ask);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_BAD_FORMAT);

  boxes_->Answer(MessageAnswer::Yes);
  ASSERT_TRUE(ReadSongList(session_, *b_));
  const auto shown = boxes_->shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Cannot verify the ID of the MMC. Initialize the MMC?");
  EXPECT_EQ(shown[0].caption, "VELTA Corvana Confirmation Messages");
  EXPECT_EQ(shown[0].icon, platform::MessageIcon::Question);
  EXPECT_EQ(shown[0].buttons, platform::MessageButtons::YesNo);

  // Only the header block is written.
  EXPECT_EQ(card_.writes(), (std::vector<MemoryCard::Range>{{0, 512}}));
  // Draws the same ID as the session's generator did, which holds only while the generation ID is
  // the first thing taken from that generator. A further draw before it would break the
  // comparison.
  PseudoRandom random(kSeed);
  const GenerationId generation = NewGenerationId(random);
  const auto header = EncodeInitialHeaderBlock(generation);
  EXPECT_TRUE(std::equal(header.begin(), header.end(), card_.bytes().begin()));
  // The record file is the header alone: this card's CID, the new generation ID, no songs.
  const auto& file = FileBytes();
  // A file without songs is its header alone: 336 + 0 * 860 bytes.
  ASSERT_EQ(file.size(), 336u);
  EXPECT_EQ(std::memcmp(file.data(), "KVRO", 4), 0);
  EXPECT_EQ(LoadLe32(file, 4), 258u);
  EXPECT_TRUE(std::equal(kCid.begin(), kCid.end(), file.begin() + 8));
  EXPECT_TRUE(std::equal(generation.begin(), generation.end(), file.begin() + 24));
  EXPECT_EQ(LoadLe32(file, 40), 0u);

  EXPECT_TRUE(IsLoaded(*b_));
  EXPECT_EQ(SongCount(*b_), 0u);
  EXPECT_EQ(ReportSpace(*b_).total_kb, kCardSize / 1024);
  // The directory area in front of kSongDataAddress is never offered as room for songs, so even an
  // empty card has less free than its total of 4,096 KB.
  EXPECT_EQ(ReportSpace(*b_).free_kb, (kCardSize - kSongDataAddress) / 1024);
  // The next connect finds the card and the file in step.
  EXPECT_TRUE(CheckCardIdentity(session_, *b_).passed);
}

TEST_F(CardIdentityTest, NewCardAnsweredNoIsLeftAlone) {
  boxes_->Answer(MessageAnswer::No);
  EXPECT_FALSE(ReadSongList(session_, *b_));
  EXPECT_TRUE(card_.writes().empty());
  EXPECT_FALSE(files_.Exists(RecordFile()));
  EXPECT_FALSE(IsLoaded(*b_));
}

TEST_F(CardIdentityTest, CardMovedToAnotherPcIsNotRecognised) {
  Initialise();
  AddOnCard({Song(5000, "one")});
  // That PC has no record file, or one of another card.
  const std::vector<uint8_t> ours = FileBytes();
  // With no file at all there is no CID to compare, and the answer is the same as for a file of
  // another card.
  files_.Remove(RecordFile());
  EXPECT_EQ(CheckCardIdentity(session_, *b_).message, kMsgCannotVerifyCard);
  std::vector<uint8_t> theirs = ours;
  ASSERT_GE(theirs.size(), 336u);
  // Only the 16 CID bytes from offset 8 are exchanged. The generation ID still matches the card,
  // so the CID alone must be enough to refuse the file.
  for (size_t i = 0; i < kOtherCid.size(); ++i) theirs[8 + i] = kOtherCid[i];
  files_.Put(RecordFile(), theirs);
  const IdentityCheck check = CheckCardIdentity(session_, *b_);
  EXPECT_EQ(check.message, kMsgCannotVerifyCard);
  EXPECT_TRUE(check.ask);
  EXPECT_EQ(b_->header.cid, kCid);  // an initialisation now would record this card
  // A well-formed file of another card is not a damaged file, so there is no file problem to
  // report beside the question.
  EXPECT_TRUE(check.file_problem.empty());
}

TEST_F(CardIdentityTest, CardWrittenElsewhereOrWhoseFileWasNotSavedGives110) {
  Initialise();
  AddOnCard({Song(5000, "one")});
  // Another PC wrote the directory: same CID, other generation ID.
  card_.bytes()[72] ^= 0xFF;
  // The changed byte is the first of the card's generation ID. The CID still matches, which is
  // what separates this message from the one for an unknown card.
  EXPECT_EQ(CheckCardIdentity(session_, *b_).message, kMsgDataDiffer);
  // The same XOR a second time restores the byte, and the check has to pass again; that shows the
  // difference came from the generation ID alone.
  card_.bytes()[72] ^= 0xFF;
  ASSERT_TRUE(CheckCardIdentity(session_, *b_).passed);

  // A directory write whose file save failed.
  ASSERT_TRUE(ReadSongList(session_, *b_));
  ASSERT_TRUE(AddSong(*b_, Song(3000, "two")));
  b_->on_card[1] = 1;
  // Lets the next file replace fail while the card still accepts its writes. The card then carries
  // a new generation ID and the file the old one, which the following read must notice.
  files_.FailReplaces(1);
  EXPECT_FALSE(WriteDirectory(session_, *b_));
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_NE(boxes_->shown()[0].text.find("PC data file could not be saved"), std::string::npos);
  boxes_->Clear();
  boxes_->Answer(MessageAnswer::No);
  EXPECT_FALSE(ReadSongList(session_, *b_));
  ExpectBoxes({"The PC data and MMC data are different. The MMC data cannot be displayed."});
  // Nothing is left loaded that might be written to the card.
  EXPECT_FALSE(IsLoaded(*b_));
  // The list counts as current even after a refused read, just as after a successful one.
  EXPECT_EQ(b_->list_current, 1u);
}

TEST_F(CardIdentityTest, UnreadableCardGives120AsAnErrorWithoutAQuestion) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; each gets the
    // card of its own case.
    void (*fault)(MemoryCard&);
  };
  const Case cases[] = {
      {"16,000-byte card", [](MemoryCard& c) { c.SetReportedCapacity(16000); }},
      {"CSD unreadable", [](MemoryCard& c) { c.SetReportedCapacity(0); }},
      {"CID unreadable", [](MemoryCard& c) { c.FailCidRead(true); }},
      {"header block unreadable", [](MemoryCard& c) { c.FailReads(true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new card for each case, so that the fault of one cannot carry over into the next.
    MemoryCard card(kCardSize);
    card.SetCid(kCid);
    c.fault(card);
    CardSession session(card, files_, random_);
    boxes_->Clear();
    const IdentityCheck check = CheckCardIdentity(session, *b_);
    EXPECT_EQ(check.message, kMsgReadFailed);
    // Without a readable card there is nothing that could be initialised, so an error box with no
    // choice takes the place of the question.
    EXPECT_FALSE(check.ask);
    EXPECT_FALSE(ReadSongList(session, *b_));
    const auto shown = boxes_->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Data reading from the MMC failed.");
    EXPECT_EQ(shown[0].caption, "VELTA Corvana Error Messages");
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Error);
    EXPECT_TRUE(card.writes().empty());
  }
  // A card of exactly the directory's size is usable; it just has no room for songs.
  MemoryCard smallest(kSongDataAddress);
  CardSession session(smallest, files_, random_);
  boxes_->Clear();
  boxes_->Answer(MessageAnswer::Yes);
  ASSERT_TRUE(ReadSongList(session, *b_));
  // Blocks are whole 512-byte units, so even a song of one byte needs room, and this card has none
  // behind its directory.
  EXPECT_FALSE(AddSong(*b_, Song(1, "tiny")));
  ExpectBoxes({CardMessage(kMsgCannotVerifyCard), CardMessage(kMsgInsufficientMemory)});
}

TEST_F(CardIdentityTest, InitialisedCardWhoseFileWasNotSavedIsNotGivenTheOldFilesSongs) {
  // The file of another card with a song, and a disk that takes no new file: not even the copy
  // of that card's file kept before its place is taken.
  Initialise();
  AddOnCard({Song(5000, "theirs")});
  // The same card object now answers as another card, while the record file still names kCid and
  // lists its song.
  card_.SetCid(kOtherCid);
  // The first replace of the switch is the copy of the old file under the name of its card. When
  // that fails, the record file must not be overwritten, as it is the last copy of that card's
  // list.
  files_.FailReplaces(1);
  boxes_->Answer(MessageAnswer::Yes);
  EXPECT_FALSE(ReadSongList(session_, *b_));
  ExpectBoxes({CardMessage(kMsgCannotVerifyCard),
               FileProblem("does not describe the MMC in the dock") + " It was not saved: cannot write \"" +
                   KeptRecordFilePath(RecordFile(), kCid).string() + "\": No space left on device."});
  EXPECT_EQ(card_.bytes()[4], 0);  // the card itself was initialised
  EXPECT_FALSE(IsLoaded(*b_));
  EXPECT_EQ(SongCount(*b_), 0u);
  // The next connect offers to initialise again, and with room on the disk all is well.
  boxes_->Clear();
  // The scripted failure was used up by the one replace before, so this round can save both files.
  boxes_->Answer(MessageAnswer::Yes);
  ASSERT_TRUE(ReadSongList(session_, *b_));
  ExpectBoxes({CardMessage(kMsgCannotVerifyCard)});
  EXPECT_EQ(SongCount(*b_), 0u);
  EXPECT_TRUE(IsLoaded(*b_));
}

TEST_F(CardIdentityTest, FailedInitialisationShows101) {
  // The initialisation writes the card before the record file. With the first card write failing,
  // no file may appear that claims to describe the card.
  card_.FailWriteAt(1);
  boxes_->Answer(MessageAnswer::Yes);
  EXPECT_FALSE(ReadSongList(session_, *b_));
  ExpectBoxes({CardMessage(kMsgCannotVerifyCard), "MMC formatting failed. Check the connection with the watch."});
  EXPECT_EQ(boxes_->shown()[1].caption, "VELTA Corvana Error Messages");
  EXPECT_FALSE(files_.Exists(RecordFile()));
}

TEST_F(CardIdentityTest, WrittenSongsReadBackWithTheirBlocks) {
  Initialise();
  AddOnCard({Song(5000, "one"), LowSamplingSong(1'048'576, "low"), Song(700, "three")});
  // Blocks and songs are copied out before the second read, to be compared with what a separate
  // buffer gets from card and file.
  const std::vector<Block> blocks = b_->blocks->blocks;
  const auto songs = b_->songs;

  // Loading into an untouched buffer makes sure that the values come from the file and not from
  // what b_ still holds.
  auto fresh = std::make_unique<SongBuffer>();
  ASSERT_TRUE(ReadSongList(session_, *fresh));
  EXPECT_TRUE(boxes_->shown().empty());
  ASSERT_EQ(SongCount(*fresh), 3u);
  EXPECT_EQ(fresh->blocks->blocks, blocks);
  // The MPEG-2 song whose file bytes are a whole number of 512-byte units keeps its extra unit.
  EXPECT_EQ(blocks[1], (Block{true, kSongDataAddress + 5120, 1'049'088}));
  // Comparing the encoded records covers all the bytes that reach the file, without naming the
  // fields one by one.
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(EncodeSongRecord(fresh->songs[k]), EncodeSongRecord(songs[k])) << k;
    EXPECT_EQ(fresh->on_card[k], 1u);
    EXPECT_EQ(fresh->pattern_loaded[k], 1u);
  }
  EXPECT_EQ(fresh->list_current, 1u);
}

TEST_F(CardIdentityTest, OlderFileWithThreeSongsIsLoadedAndRewrittenInTheCurrentForm) {
  Initialise();
  AddOnCard({LowSamplingSong(5000, "a"), Song(6000, "b"), Song(7000, "c")});
  // The same songs in the older form: no magic or version, 692-byte records.
  const std::vector<uint8_t> current = FileBytes();
  const RecordFileContents parsed = ParseRecordFile(current);
  const auto header = EncodeOlderRecordFileHeader(parsed.header);
  std::vector<uint8_t> older(header.begin(), header.end());
  for (const SongRecord& s : parsed.songs) {
    const auto r = EncodeOlderSongRecord(s);
    older.insert(older.end(), r.begin(), r.end());
  }
  // The animation entries are the last 128 bytes per song and are the same in both forms, so they
  // are taken over unchanged. The older file comes to 328 + 3 * (692 + 128) = 2,788 bytes.
  older.insert(older.end(), current.end() - 3 * 128, current.end());
  files_.Put(RecordFile(), older);

  auto fresh = std::make_unique<SongBuffer>();
  ASSERT_TRUE(ReadSongList(session_, *fresh));
  EXPECT_EQ(fresh->header.magic, kRecordFileMagic);
  ASSERT_EQ(SongCount(*fresh), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    // Zero is expected for all three, including the first, which was made by LowSamplingSong.
    EXPECT_EQ(fresh->songs[k].low_sampling, 0u);
    EXPECT_STREQ(fresh->songs[k].source_path, parsed.songs[k].source_path);
    EXPECT_EQ(std::memcmp(fresh->songs[k].tag_block, parsed.songs[k].tag_block, 128), 0);
  }
  ASSERT_TRUE(WriteDirectory(session_, *fresh));
  // In the current form each song takes 860 bytes, a 732-byte record and a 128-byte entry, giving
  // 2,916 bytes in all.
  ASSERT_EQ(FileBytes().size(), 336u + 3 * 860);
  EXPECT_EQ(RecordFileFormOf(FileBytes()), RecordFileForm::Current);
}

TEST_F(CardIdentityTest, RecordFileCountingMoreThan64SongsIsRefusedNamingTheFile) {
  Initialise();
  std::vector<uint8_t> file = FileBytes();
  // Offset 40 holds the song count, and 65 is the smallest value that must be refused.
  StoreLe32(file, 40, 65);
  files_.Put(RecordFile(), file);
  boxes_->Answer(MessageAnswer::No);
  EXPECT_FALSE(ReadSongList(session_, *b_));
  // The file's problem is told first and the question follows. A file with an impossible count
  // cannot vouch for the card, so the question is the one for an unknown card.
  ExpectBoxes({FileProblem("counts 65 songs, more than the 64 an MMC can hold"), CardMessage(kMsgCannotVerifyCard)});
  EXPECT_FALSE(IsLoaded(*b_));
  EXPECT_EQ(SongCount(*b_), 0u);
}

TEST_F(CardIdentityTest, RecordFileCutShortNoLongerDescribesTheCardAndNothingIsListedAsIfItDid) {
  Initialise();
  AddOnCard({Song(5000, "one"), Song(6000, "two"), Song(7000, "three")});
  const std::vector<uint8_t> whole = FileBytes();
  // The three entries fill the last 384 bytes. Cutting 129 removes the third entry and one byte of
  // the second, so only song 1 still has both its record and its entry, though all three records
  // are there.
  files_.Put(RecordFile(), std::vector<uint8_t>(whole.begin(), whole.end() - 129));
  // Listing only the first song would leave the others' blocks free for the next song added, and
  // the next directory write would drop them from the card: the PC's data differ from the card's.
  boxes_->Answer(MessageAnswer::No);
  EXPECT_FALSE(ReadSongList(session_, *b_));
  ExpectBoxes({CardMessage(kMsgDataDiffer)});
  EXPECT_FALSE(IsLoaded(*b_));
  EXPECT_EQ(card_.bytes()[4], 3);
  // The loading on its own still takes the whole songs and says what is missing.
  b_->header.cid = kCid;
  std::copy_n(card_.bytes().begin() + 72, 16, b_->header.generation_id.begin());
  ResetSongBuffer(*b_);
  std::string problem;
  // The load succeeds and still fills in the problem, so a caller has to look at both.
  EXPECT_TRUE(LoadRecordFile(session_, *b_, problem));
  EXPECT_EQ(problem, FileProblem("ends after 1 of its 3 songs"));
  EXPECT_EQ(Titles(), std::vector<std::string>{"one"});
  // The blocks of the two lost songs count as free here, which is why ReadSongList refuses such a
  // file before it gets this far.
  EXPECT_EQ(FreeBytes(*b_->blocks), kCardSize - kSongDataAddress - 5120);
}

TEST_F(CardIdentityTest, BlockThatOverlapsOrLeavesTheDataAreaEndsTheLoadWithTheSongsBeforeIt) {
  Initialise();
  AddOnCard({Song(5000, "one"), Song(6000, "two"), Song(7000, "three")});
  const std::vector<uint8_t> whole = FileBytes();
  struct Case {
    const char* what;
    uint32_t second_start;
  };
  // Song 1 fills 5,120 bytes from kSongDataAddress. The starts tried lie inside it, in the
  // directory at 512, at the first address behind the card, and 256 bytes past the end of song 1,
  // which is free but not on a unit's edge.
  for (const Case c : {Case{"overlaps the first", kSongDataAddress + 512}, Case{"below the data area", 0x200},
                       Case{"past the card", kCardSize}, Case{"not on a 512-byte boundary", kSongDataAddress + 5120 + 256}}) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = whole;
    // The start table begins at offset 44 with four bytes per song, so 48 is the entry of song 2.
    StoreLe32(file, 48, c.second_start);
    files_.Put(RecordFile(), file);
    boxes_->Clear();
    // No answer is queued because no question is due: CID and generation ID still match, and the
    // fault shows only while the songs are loaded.
    EXPECT_FALSE(ReadSongList(session_, *b_));
    ExpectBoxes({FileProblem("gives song 2 a block that overlaps another song or lies outside the MMC's song data area")});
    // Unlike a refused identity check, this failure leaves the songs before the bad block in the
    // buffer, although the read returns false.
    EXPECT_EQ(Titles(), std::vector<std::string>{"one"});
    EXPECT_EQ(FreeBytes(*b_->blocks), kCardSize - kSongDataAddress - 5120);
  }
}

TEST_F(CardIdentityTest, FifoInPlaceOfTheRecordFileNeitherHangsNorIsRead) {
  // Real files are needed here, as the files held in memory cannot stand in for a FIFO.
  DiskFiles disk;
  CardSession session(card_, disk, random_);
  boxes_->Answer(MessageAnswer::Yes);
  ASSERT_TRUE(ReadSongList(session, *b_));  // initialises the card and writes the file on disk
  // Succeeds only if the file was there, which also proves that this session writes to the path
  // the FIFO is about to take.
  ASSERT_TRUE(fs::remove(RecordFile()));
  ASSERT_EQ(::mkfifo(RecordFile().c_str(), 0600), 0);
  boxes_->Clear();
  boxes_->Answer(MessageAnswer::No);
  // Opening a FIFO for reading normally blocks until something opens it for writing, and nothing
  // does so here. The kind of file has to be found out without waiting.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(ReadSongList(session, *b_));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  ExpectBoxes({RecordFile().string() + " is a FIFO, not a PC data file.", CardMessage(kMsgCannotVerifyCard)});
  EXPECT_FALSE(IsLoaded(*b_));
}

TEST_F(CardIdentityTest, FormatWatchAsksConnectsAndInitialises) {
  Initialise();
  AddOnCard({Song(5000, "one")});
  // No: nothing happens.
  boxes_->Answer(MessageAnswer::No);
  EXPECT_FALSE(FormatWatch(session_, *b_));
  ExpectBoxes({"The MMC will now be formatted. OK to continue?"});
  EXPECT_TRUE(card_.writes().empty());
  EXPECT_EQ(SongCount(*b_), 1u);

  // Yes while disconnected: the connection dialog first.
  card_.SetConnected(false);
  boxes_->Clear();
  boxes_->Answer(MessageAnswer::Yes);
  ASSERT_TRUE(FormatWatch(session_, *b_));
  EXPECT_EQ(card_.connects(), 1);
  EXPECT_EQ(card_.writes(), (std::vector<MemoryCard::Range>{{0, 512}}));
  EXPECT_EQ(card_.bytes()[4], 0);
  // Formatting leaves the buffer unloaded, so the list has to be read again before songs can be
  // added.
  EXPECT_FALSE(IsLoaded(*b_));
  EXPECT_EQ(FileBytes().size(), 336u);
  ASSERT_TRUE(ReadSongList(session_, *b_));
  EXPECT_EQ(SongCount(*b_), 0u);

  // A card write that fails: 101.
  boxes_->Clear();
  boxes_->Answer(MessageAnswer::Yes);
  card_.FailWriteAt(1);
  EXPECT_FALSE(FormatWatch(session_, *b_));
  ExpectBoxes({CardMessage(kMsgFormatQuestion), CardMessage(kMsgFormatFailed)});
  // The buffer loaded before stays as it was when the card write fails; it is given up only by a
  // format that went through.
  EXPECT_TRUE(IsLoaded(*b_));
}

TEST_F(CardIdentityTest, LoadingConnectsFirstWhenTheCardWasLetGo) {
  Initialise();
  AddOnCard({Song(5000, "one")});
  card_.SetConnected(false);
  ASSERT_TRUE(ReadSongList(session_, *b_));
  EXPECT_EQ(card_.connects(), 1);
  EXPECT_TRUE(boxes_->shown().empty());
  EXPECT_EQ(Titles(), std::vector<std::string>{"one"});
  // A connection dialog that fails has shown its own box: no 120 after it, nothing read.
  card_.SetConnected(false);
  card_.SetConnectAnswer(false);
  EXPECT_FALSE(ReadSongList(session_, *b_));
  EXPECT_TRUE(boxes_->shown().empty());
  // The refused attempt is counted too: one connect from the first read and one from this.
  EXPECT_EQ(card_.connects(), 2);
}

TEST_F(CardIdentityTest, QuestionAboutACardWithSongsOffersToKeepThemAsTheDefaultAnswer) {
  Initialise();
  AddOnCard({Song(5000, "one"), Song(6000, "two")});
  const std::vector<uint8_t> card_before = card_.bytes();
  int kept = 0;
  std::string refusal;  // what the keeping says when it cannot keep them
  // Captures by reference, so each case can reset the counter and set the refusal before the call.
  // An empty refusal stands for success.
  const KeepCardSongs keep = [&](CardSession&, SongBuffer&, std::string& problem) {
    ++kept;
    problem = refusal;
    return refusal.empty();
  };
  struct Case {
    MessageAnswer answer;
    const char* refuse;
    bool read;
    int kept;
    bool initialised;
  };
  // Here Yes means keeping the songs and Other means initialising, so a Yes that is refused must
  // leave the card alone and not fall back to erasing it.
  const Case cases[] = {
      {MessageAnswer::No, "", false, 0, false},
      {MessageAnswer::Yes, "the MMC's header gives two different song counts (2 and 3)", false, 1, false},
      {MessageAnswer::Other, "", true, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    // Card and file are put back for each case, since an initialisation would leave the next one a
    // card with no songs to ask about.
    card_.bytes() = card_before;
    files_.Remove(RecordFile());
    boxes_->Clear();
    boxes_->Answer(c.answer);
    kept = 0;
    refusal = c.refuse;
    EXPECT_EQ(ReadSongList(session_, *b_, keep), c.read);
    EXPECT_EQ(kept, c.kept);
    const auto shown = boxes_->shown();
    ASSERT_GE(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Cannot verify the ID of the MMC. The MMC holds 2 songs.\r\n"
                             "Keep them and rebuild the PC data from the MMC? (Initialize the MMC erases them.)");
    EXPECT_EQ(shown[0].buttons, platform::MessageButtons::YesOtherNo);
    EXPECT_EQ(shown[0].yes_label, "Keep the songs");
    EXPECT_EQ(shown[0].other_label, "Initialize the MMC");
    if (*c.refuse != '\0') {
      ASSERT_EQ(shown.size(), 2u);
      EXPECT_EQ(shown[1].text, std::string("The songs of the MMC cannot be kept: ") + c.refuse + ". Nothing was changed.");
      EXPECT_EQ(shown[1].caption, "VELTA Corvana Error Messages");
    } else {
      EXPECT_EQ(shown.size(), 1u);
    }
    // The count byte tells the outcomes apart: 0 after an initialisation, still 2 when the songs
    // were left in place.
    EXPECT_EQ(card_.bytes()[4], c.initialised ? 0 : 2);
  }
  // Without the function, the question is the two answers it was.
  card_.bytes() = card_before;
  files_.Remove(RecordFile());
  boxes_->Clear();
  boxes_->Answer(MessageAnswer::No);
  // The same card with its two songs, but no function to keep them: the question then offers no
  // keeping and does not mention the songs.
  EXPECT_FALSE(ReadSongList(session_, *b_));
  ExpectBoxes({CardMessage(kMsgCannotVerifyCard)});
}

}  // namespace
}  // namespace cardlib
