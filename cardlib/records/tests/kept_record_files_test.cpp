#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cardlib/records/card_identity.hpp"
#include "cardlib/records/kept_record_files.hpp"
#include "cardlib/store/card_messages.hpp"
#include "cardlib/store/directory_write.hpp"
#include "cardlib/store/memory_card.hpp"
#include "cardlib/store/tests/song_samples.hpp"
#include "platform/message_box.hpp"
#include "testing/temp_folder.hpp"

namespace cardlib {
namespace {

namespace fs = std::filesystem;
using platform::MessageAnswer;
using testing::Song;
using testing::Title;

constexpr uint32_t kCardSize = 2 * 1024 * 1024;
const CardId kCidA = {0x15, 0, 0, 'C', 'A', 'R', 'D', '-', 'A', 0, 0x10, 1, 2, 3, 4, 0x81};
const CardId kCidB = {0x15, 0, 0, 'C', 'A', 'R', 'D', '-', 'B', 0, 0x10, 5, 6, 7, 8, 0x81};
const fs::path kRecordFile = "/pc/data/kavrodat0.id";

using Titles = std::vector<std::string>;

// The titles a card's own directory lists, read from its bytes as the watch reads them.
Titles CardTitles(const MemoryCard& card) {
  Titles titles;
  const uint8_t n = card.bytes()[4];
  for (uint32_t k = 0; k < n; ++k) {
    const char* title = reinterpret_cast<const char*>(card.bytes().data() + kSongIndexAddress + 128 * k + 8);
    titles.emplace_back(title, strnlen(title, 30));
  }
  return titles;
}

// The titles a record file holds, and the card it names.
struct FileSongs {
  CardId cid{};
  GenerationId generation_id{};
  Titles titles;
};
FileSongs SongsOfFile(const std::vector<uint8_t>& bytes) {
  const RecordFileContents contents = ParseRecordFile(bytes);
  EXPECT_EQ(contents.problem, RecordFileProblem::None);
  FileSongs f{contents.header.cid, contents.header.generation_id, {}};
  for (const SongRecord& s : contents.songs) f.titles.push_back(Title(s));
  return f;
}

GenerationId CardGeneration(const MemoryCard& card) {
  GenerationId id;
  std::copy_n(card.bytes().begin() + 72, id.size(), id.begin());
  return id;
}

// One PC (its files, its generator, its boxes) and two watches, A and B, that take turns in the dock.
class TwoCardsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetMessageBoxPort(boxes_);
    a_.SetCid(kCidA);
    b_card_.SetCid(kCidB);
  }
  void TearDown() override { platform::SetMessageBoxPort(nullptr); }

  MemoryCard& Card(char which) { return which == 'A' ? a_ : b_card_; }
  std::unique_ptr<CardSession> SessionOf(MemoryCard& card, FilePort& files) {
    auto session = std::make_unique<CardSession>(card, files, random_);
    session->record_file = record_file_;
    return session;
  }
  std::vector<uint8_t> Bytes(const fs::path& path) { return disk_->Read(path, kRecordFileMaxSize).bytes; }
  // The card put in the dock and its list read; the boxes it showed.
  std::vector<std::string> Read(char which, std::vector<MessageAnswer> answers = {}) {
    boxes_->Clear();
    for (const MessageAnswer a : answers) boxes_->Answer(a);
    auto session = SessionOf(Card(which), *disk_);
    buffer_ = std::make_unique<SongBuffer>();
    EXPECT_TRUE(ReadSongList(*session, *buffer_)) << which;
    std::vector<std::string> texts;
    for (const auto& box : boxes_->shown()) texts.push_back(box.text);
    return texts;
  }
  void Add(char which, const Titles& titles) {
    auto session = SessionOf(Card(which), *disk_);
    for (const std::string& t : titles) {
      const uint32_t k = SongCount(*buffer_);
      ASSERT_TRUE(AddSong(*buffer_, Song(3000 + 512 * k, t)));
      buffer_->on_card[k] = 1;
    }
    ASSERT_TRUE(WriteDirectory(*session, *buffer_));
  }
  void Delete(char which, uint32_t index) {
    auto session = SessionOf(Card(which), *disk_);
    ASSERT_TRUE(DeleteSong(*session, *buffer_, index));
  }
  Titles Listed() const {
    Titles titles;
    for (uint32_t k = 0; k < SongCount(*buffer_); ++k) titles.push_back(Title(buffer_->songs[k]));
    return titles;
  }
  // Everything both cards hold, as the list, the cards' directories and the PC's two files say.
  void ExpectBoth(char in_dock, const Titles& a, const Titles& b) {
    EXPECT_EQ(Listed(), in_dock == 'A' ? a : b);
    EXPECT_EQ(CardTitles(a_), a);
    EXPECT_EQ(CardTitles(b_card_), b);
    const FileSongs current = SongsOfFile(Bytes(record_file_));
    EXPECT_EQ(current.cid, in_dock == 'A' ? kCidA : kCidB);
    EXPECT_EQ(current.titles, in_dock == 'A' ? a : b);
    EXPECT_EQ(current.generation_id, CardGeneration(Card(in_dock)));
    const char other = in_dock == 'A' ? 'B' : 'A';
    const FileSongs kept = SongsOfFile(Bytes(KeptRecordFilePath(record_file_, other == 'A' ? kCidA : kCidB)));
    EXPECT_EQ(kept.cid, other == 'A' ? kCidA : kCidB);
    EXPECT_EQ(kept.titles, other == 'A' ? a : b);
    EXPECT_EQ(kept.generation_id, CardGeneration(Card(other)));
  }

  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  MemoryCard a_{kCardSize};
  MemoryCard b_card_{kCardSize};
  MemoryFiles files_;
  FilePort* disk_ = &files_;
  fs::path record_file_ = kRecordFile;
  PseudoRandom random_{7};
  std::unique_ptr<SongBuffer> buffer_;
};

TEST_F(TwoCardsTest, EachCardKeepsItsSongsAcrossTurnsWithoutAQuestionOnItsReturn) {
  // A and B are both new: each is initialised once, on the Part's question.
  EXPECT_EQ(Read('A', {MessageAnswer::Yes}), Titles{CardMessage(kMsgCannotVerifyCard)});
  Add('A', {"a1", "a2"});
  EXPECT_EQ(Read('B', {MessageAnswer::Yes}), Titles{CardMessage(kMsgCannotVerifyCard)});
  Add('B', {"b1"});
  ExpectBoth('B', {"a1", "a2"}, {"b1"});

  // From now on each comes back to its own songs, with no box at all.
  EXPECT_EQ(Read('A'), Titles{});
  ExpectBoth('A', {"a1", "a2"}, {"b1"});
  Delete('A', 0);
  Add('A', {"a3"});
  ExpectBoth('A', {"a2", "a3"}, {"b1"});

  EXPECT_EQ(Read('B'), Titles{});
  ExpectBoth('B', {"a2", "a3"}, {"b1"});
  Add('B', {"b2", "b3"});
  Delete('B', 1);
  ExpectBoth('B', {"a2", "a3"}, {"b1", "b3"});

  EXPECT_EQ(Read('A'), Titles{});
  ExpectBoth('A', {"a2", "a3"}, {"b1", "b3"});
  EXPECT_EQ(Read('B'), Titles{});
  ExpectBoth('B', {"a2", "a3"}, {"b1", "b3"});
}

TEST_F(TwoCardsTest, KeptFileOutOfDateStillGetsThePartsQuestionAndNoLeavesBothFiles) {
  Read('A', {MessageAnswer::Yes});
  Add('A', {"a1"});
  Read('B', {MessageAnswer::Yes});
  Add('B', {"b1"});
  // A's directory written by another PC: its kept file no longer describes it.
  a_.bytes()[72] ^= 0x5A;
  const auto before_current = files_.Bytes(kRecordFile);
  const auto before_kept = files_.Bytes(KeptRecordFilePath(kRecordFile, kCidA));
  boxes_->Clear();
  boxes_->Answer(MessageAnswer::No);
  auto session = SessionOf(a_, files_);
  buffer_ = std::make_unique<SongBuffer>();
  EXPECT_FALSE(ReadSongList(*session, *buffer_));
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].text, CardMessage(kMsgCannotVerifyCard));
  EXPECT_EQ(files_.Bytes(kRecordFile), before_current);
  EXPECT_EQ(files_.Bytes(KeptRecordFilePath(kRecordFile, kCidA)), before_kept);
}

// A kept file cut short would list only its first songs, and the next write would drop the others
// from the card: the card gets message 110's question, and no box of a load that then succeeds.
TEST_F(TwoCardsTest, KeptFileCutShortAsksAsTheCardsOwnFileWould) {
  Read('A', {MessageAnswer::Yes});
  Add('A', {"a1", "a2"});
  Read('B', {MessageAnswer::Yes});
  const fs::path kept = KeptRecordFilePath(kRecordFile, kCidA);
  std::vector<uint8_t> cut = files_.Bytes(kept);
  ASSERT_FALSE(cut.empty());
  cut.pop_back();
  files_.Put(kept, cut);
  ASSERT_EQ(ParseRecordFile(cut).problem, RecordFileProblem::SongsCutShort);
  boxes_->Clear();
  boxes_->Answer(MessageAnswer::No);
  auto session = SessionOf(a_, files_);
  buffer_ = std::make_unique<SongBuffer>();
  EXPECT_FALSE(ReadSongList(*session, *buffer_));
  std::vector<std::string> texts;
  for (const auto& box : boxes_->shown()) texts.push_back(box.text);
  EXPECT_EQ(texts, (std::vector<std::string>{CardMessage(kMsgDataDiffer)}));
  EXPECT_EQ(CardTitles(a_), (Titles{"a1", "a2"}));
}

TEST_F(TwoCardsTest, FormattingAnotherCardKeepsTheFileOfTheCardBefore) {
  Read('A', {MessageAnswer::Yes});
  Add('A', {"a1", "a2"});
  // B formatted straight away, with no identity check before it.
  boxes_->Clear();
  boxes_->Answer(MessageAnswer::Yes);
  auto session = SessionOf(b_card_, files_);
  buffer_ = std::make_unique<SongBuffer>();
  ASSERT_TRUE(FormatWatch(*session, *buffer_));
  EXPECT_EQ(SongsOfFile(files_.Bytes(KeptRecordFilePath(kRecordFile, kCidA))).titles, (Titles{"a1", "a2"}));
  EXPECT_EQ(Read('A'), Titles{});
  EXPECT_EQ(Listed(), (Titles{"a1", "a2"}));
}

// The disk as a process that is killed at its `kill_at`-th replace (counted from 1) sees it: that
// replace and everything after it never happen. A replace itself is whole or not at all.
class KilledFiles final : public FilePort {
 public:
  KilledFiles(MemoryFiles& disk, int kill_at) : disk_(disk), kill_at_(kill_at) {}
  FileRead Read(const fs::path& path, size_t limit, const char* what) override { return disk_.Read(path, limit, what); }
  bool Replace(const fs::path& path, std::span<const uint8_t> bytes, std::string& error) override {
    if (++replaces_ == kill_at_) throw std::runtime_error("killed");
    return disk_.Replace(path, bytes, error);
  }
  int replaces() const { return replaces_; }

 private:
  MemoryFiles& disk_;
  int kill_at_;
  int replaces_ = 0;
};

TEST_F(TwoCardsTest, KillAtEveryStepOfTheSwitchLosesNeitherCardsFile) {
  Read('A', {MessageAnswer::Yes});
  Add('A', {"a1", "a2"});
  Read('B', {MessageAnswer::Yes});
  Add('B', {"b1"});
  const MemoryFiles before = files_;
  // The switch to A: B's file kept under its name, then A's file in kavrodat0.id.
  int steps = 0;
  for (int kill_at = 1;; ++kill_at) {
    SCOPED_TRACE(kill_at);
    files_ = before;
    KilledFiles dying(files_, kill_at);
    auto session = SessionOf(a_, dying);
    buffer_ = std::make_unique<SongBuffer>();
    bool killed = false;
    try {
      ReadSongList(*session, *buffer_);
    } catch (const std::runtime_error&) {
      killed = true;
    }
    if (!killed) {
      steps = dying.replaces();
      break;
    }
    // Started again after the kill, each card comes back to its own songs without a question.
    EXPECT_EQ(Read('A'), Titles{});
    ExpectBoth('A', {"a1", "a2"}, {"b1"});
    EXPECT_EQ(Read('B'), Titles{});
    ExpectBoth('B', {"a1", "a2"}, {"b1"});
  }
  EXPECT_EQ(steps, 2);
}

// The disk itself, and a process killed outright (no destructor, no flush of ours) at its
// `kill_at`-th replace of a file: each step of a switch is a whole file or none.
class KilledOnDisk final : public FilePort {
 public:
  explicit KilledOnDisk(int kill_at) : kill_at_(kill_at) {}
  FileRead Read(const fs::path& path, size_t limit, const char* what) override { return disk_.Read(path, limit, what); }
  bool Replace(const fs::path& path, std::span<const uint8_t> bytes, std::string& error) override {
    if (++replaces_ == kill_at_) ::_exit(9);
    return disk_.Replace(path, bytes, error);
  }

 private:
  DiskFiles disk_;
  int kill_at_;
  int replaces_ = 0;
};

TEST_F(TwoCardsTest, AProcessKilledAtEveryStepOfTheSwitchOnTheDiskLosesNeitherCardsFile) {
  zolaria::testing::TempFolder pc;
  DiskFiles disk;
  disk_ = &disk;
  record_file_ = pc.path() / "data" / "kavrodat0.id";
  Read('A', {MessageAnswer::Yes});
  Add('A', {"a1", "a2"});
  Read('B', {MessageAnswer::Yes});
  Add('B', {"b1"});
  // The PC's files as B left them, put back before each run.
  const fs::path kept_a = KeptRecordFilePath(record_file_, kCidA), kept_b = KeptRecordFilePath(record_file_, kCidB);
  const auto current = Bytes(record_file_), kept = Bytes(kept_a);
  ASSERT_FALSE(fs::exists(kept_b));
  std::string error;
  int ended_whole = 0;
  for (int kill_at = 1; kill_at <= 3; ++kill_at) {
    SCOPED_TRACE(kill_at);
    fs::remove(kept_b);
    ASSERT_TRUE(disk.Replace(record_file_, current, error)) << error;
    ASSERT_TRUE(disk.Replace(kept_a, kept, error)) << error;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      KilledOnDisk dying(kill_at);
      auto session = SessionOf(a_, dying);
      SongBuffer b;
      ::_exit(ReadSongList(*session, b) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ended_whole += WEXITSTATUS(status) == 0 ? 1 : 0;
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 9) << WEXITSTATUS(status);
    // Started again, each card comes back to its own songs without a question.
    EXPECT_EQ(Read('A'), Titles{});
    ExpectBoth('A', {"a1", "a2"}, {"b1"});
    EXPECT_EQ(Read('B'), Titles{});
    ExpectBoth('B', {"a1", "a2"}, {"b1"});
  }
  EXPECT_EQ(ended_whole, 1) << "two steps, each killed once, and one run that got through";
}

TEST(KeptRecordFilePathTest, NamesTheCardByItsCidInHexBesideTheRecordFile) {
  EXPECT_EQ(KeptRecordFilePath("/home/u/.local/share/zolaria/kavrodat0.id", kCidA),
            fs::path("/home/u/.local/share/zolaria/kavrodat0-150000434152442D4100100102030481.id"));
}

}  // namespace
}  // namespace cardlib
