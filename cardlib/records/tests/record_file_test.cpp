#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <vector>

#include "cardlib/records/record_file.hpp"
#include "platform/byte_order.hpp"
#include "testing/environment.hpp"

namespace cardlib {
namespace {

using zolaria::LoadLe32;
using zolaria::StoreLe32;

RecordFileHeader SampleHeader(uint32_t count) {
  RecordFileHeader h;
  for (size_t i = 0; i < 16; ++i) {
    h.cid[i] = static_cast<uint8_t>(0x10 + i);
    h.generation_id[i] = static_cast<uint8_t>(0xA0 + i);
  }
  h.song_count = count;
  for (uint32_t k = 0; k < kMaxSongs; ++k) h.start[k] = 0x4200 + 0x10000 * k;
  h.reserved[35] = 0x5A;
  return h;
}

SongRecord SampleSong(uint32_t k) {
  SongRecord r{};
  std::memcpy(r.tag_block, "TAG", 3);
  r.tag_block[3] = static_cast<uint8_t>('a' + k);
  std::snprintf(r.source_path, sizeof r.source_path, "/music/%u.mp3", k);
  r.file_size = 5000 + k;
  r.audio_offset = 10;
  r.file_time = 0x01020304;
  r.low_sampling = 1;
  r.substitute_header_length = 4;
  r.character.chosen = 1;
  std::snprintf(r.character.path, sizeof r.character.path, "/chars/%u.chr", k);
  return r;
}

AnimationEntry SampleEntry(uint32_t k) {
  AnimationEntry e{};
  e[0] = static_cast<uint8_t>(k + 1);
  e[127] = 0x77;
  return e;
}

// A current-form file of `count` songs, each song's record and entry as above.
std::vector<uint8_t> CurrentFile(uint32_t count) {
  const auto header = EncodeRecordFileHeader(SampleHeader(count));
  std::vector<uint8_t> file(header.begin(), header.end());
  std::vector<SongRecord> songs;
  std::vector<AnimationEntry> entries;
  for (uint32_t k = 0; k < count; ++k) {
    songs.push_back(SampleSong(k));
    entries.push_back(SampleEntry(k));
  }
  const std::vector<uint32_t> on_card(count, 1);
  AppendRecordFileSongs(file, songs, on_card, entries);
  return file;
}

std::vector<uint8_t> OlderFile(uint32_t count) {
  const auto header = EncodeOlderRecordFileHeader(SampleHeader(count));
  std::vector<uint8_t> file(header.begin(), header.end());
  for (uint32_t k = 0; k < count; ++k) {
    const auto r = EncodeOlderSongRecord(SampleSong(k));
    file.insert(file.end(), r.begin(), r.end());
  }
  for (uint32_t k = 0; k < count; ++k) {
    const auto e = SampleEntry(k);
    file.insert(file.end(), e.begin(), e.end());
  }
  return file;
}

TEST(RecordFileHeaderTest, CurrentHeaderBytesAreExact) {
  const auto b = EncodeRecordFileHeader(SampleHeader(3));
  EXPECT_EQ(std::memcmp(&b[0], "KVRO", 4), 0);
  EXPECT_EQ(LoadLe32(b, 4), 258u);
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(b[8 + i], 0x10 + i);
    EXPECT_EQ(b[24 + i], 0xA0 + i);
  }
  EXPECT_EQ(LoadLe32(b, 40), 3u);
  EXPECT_EQ(LoadLe32(b, 44), 0x4200u);
  EXPECT_EQ(LoadLe32(b, 44 + 4 * 63), 0x4200u + 0x10000 * 63);
  EXPECT_EQ(b[335], 0x5A);
  EXPECT_EQ(DecodeRecordFileHeader(b).start, SampleHeader(3).start);
}

TEST(RecordFileHeaderTest, OlderHeaderIsTheCurrentOneWithoutItsFirstEightBytes) {
  const auto current = EncodeRecordFileHeader(SampleHeader(5));
  const auto older = EncodeOlderRecordFileHeader(SampleHeader(5));
  EXPECT_TRUE(std::equal(older.begin(), older.end(), current.begin() + 8));
  const RecordFileHeader taken = DecodeOlderRecordFileHeader(older);
  EXPECT_EQ(taken.magic, kRecordFileMagic);
  EXPECT_EQ(taken.version, 258u);
  EXPECT_EQ(EncodeRecordFileHeader(taken), current);
}

TEST(RecordFileHeaderTest, FormIsCurrentOnlyWithBothMagicAndVersion) {
  struct Case {
    const char* magic;
    uint32_t version;
    RecordFileForm form;
  };
  for (const Case c : {Case{"KVRO", 258, RecordFileForm::Current}, Case{"KVRO", 257, RecordFileForm::Older},
                       Case{"KVRX", 258, RecordFileForm::Older}}) {
    std::vector<uint8_t> file(336);
    std::memcpy(file.data(), c.magic, 4);
    StoreLe32(file, 4, c.version);
    EXPECT_EQ(RecordFileFormOf(file), c.form) << c.magic << c.version;
  }
  EXPECT_EQ(RecordFileFormOf(std::vector<uint8_t>{'K', 'V', 'R', 'O', 2, 1, 0}), RecordFileForm::Older);
}

TEST(RecordFileParseTest, CurrentFileGivesItsSongsAndEntries) {
  const RecordFileContents c = ParseRecordFile(CurrentFile(3));
  EXPECT_EQ(c.problem, RecordFileProblem::None);
  EXPECT_EQ(c.form, RecordFileForm::Current);
  ASSERT_EQ(c.songs.size(), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(EncodeSongRecord(c.songs[k]), EncodeSongRecord(SampleSong(k)));
    EXPECT_EQ(c.animation[k], SampleEntry(k));
  }
}

TEST(RecordFileParseTest, OlderFileIsTakenOverWithoutLowSampling) {
  const std::vector<uint8_t> file = OlderFile(3);
  ASSERT_EQ(file.size(), 328u + 3 * 820);
  const RecordFileContents c = ParseRecordFile(file);
  EXPECT_EQ(c.problem, RecordFileProblem::None);
  EXPECT_EQ(c.form, RecordFileForm::Older);
  EXPECT_EQ(c.header.song_count, 3u);
  EXPECT_EQ(c.header.cid, SampleHeader(3).cid);
  ASSERT_EQ(c.songs.size(), 3u);
  for (uint32_t k = 0; k < 3; ++k) {
    EXPECT_EQ(c.songs[k].low_sampling, 0u);
    EXPECT_EQ(c.songs[k].substitute_header_length, 0u);
    EXPECT_STREQ(c.songs[k].source_path, SampleSong(k).source_path);
    EXPECT_STREQ(c.songs[k].character.path, SampleSong(k).character.path);
    EXPECT_EQ(c.songs[k].tag_block[3], 'a' + k);
    EXPECT_EQ(c.animation[k], SampleEntry(k));
  }
}

TEST(RecordFileParseTest, CountAboveSixtyFourIsRefusedAndSixtyFourIsNot) {
  std::vector<uint8_t> file = CurrentFile(64);
  EXPECT_EQ(ParseRecordFile(file).songs.size(), 64u);
  StoreLe32(file, 40, 65);
  const RecordFileContents c = ParseRecordFile(file);
  EXPECT_EQ(c.problem, RecordFileProblem::CountAboveMaximum);
  EXPECT_TRUE(c.songs.empty());
  StoreLe32(file, 40, 0xFFFFFFFF);
  EXPECT_EQ(ParseRecordFile(file).problem, RecordFileProblem::CountAboveMaximum);
  EXPECT_EQ(ReadRecordFileHeader(file).problem, RecordFileProblem::CountAboveMaximum);
}

TEST(RecordFileParseTest, FileCutShortKeepsTheSongsWhoseEntriesAreWhole) {
  const std::vector<uint8_t> whole = CurrentFile(4);
  const size_t entries_at = 336 + 4 * 732;
  struct Case {
    size_t size;
    size_t songs;
    RecordFileProblem problem;
  };
  for (const Case c : {Case{whole.size(), 4, RecordFileProblem::None},
                       Case{whole.size() - 1, 3, RecordFileProblem::SongsCutShort},
                       Case{entries_at + 128, 1, RecordFileProblem::SongsCutShort},
                       Case{entries_at + 127, 0, RecordFileProblem::SongsCutShort},
                       Case{400, 0, RecordFileProblem::SongsCutShort},
                       Case{336, 0, RecordFileProblem::SongsCutShort},
                       Case{335, 0, RecordFileProblem::HeaderCutShort},
                       Case{0, 0, RecordFileProblem::HeaderCutShort}}) {
    const RecordFileContents r = ParseRecordFile(std::span(whole).first(c.size));
    EXPECT_EQ(r.problem, c.problem) << c.size;
    EXPECT_EQ(r.songs.size(), c.songs) << c.size;
    EXPECT_EQ(r.animation.size(), c.songs) << c.size;
  }
  const std::vector<uint8_t> older = OlderFile(2);
  EXPECT_EQ(ParseRecordFile(std::span(older).first(327)).problem, RecordFileProblem::HeaderCutShort);
  EXPECT_EQ(ParseRecordFile(std::span(older).first(older.size() - 128)).songs.size(), 1u);
}

TEST(RecordFileParseTest, AppendWritesOnlyTheSongsOnTheCardRecordsBeforeEntries) {
  std::vector<uint8_t> file;
  const std::vector<SongRecord> songs = {SampleSong(0), SampleSong(1), SampleSong(2)};
  const std::vector<AnimationEntry> entries = {SampleEntry(0), SampleEntry(1), SampleEntry(2)};
  const std::vector<uint32_t> on_card = {1, 0, 1};
  AppendRecordFileSongs(file, songs, on_card, entries);
  ASSERT_EQ(file.size(), 2u * 860);
  const auto r0 = EncodeSongRecord(songs[0]), r2 = EncodeSongRecord(songs[2]);
  EXPECT_TRUE(std::equal(r0.begin(), r0.end(), file.begin()));
  EXPECT_TRUE(std::equal(r2.begin(), r2.end(), file.begin() + 732));
  EXPECT_TRUE(std::equal(entries[0].begin(), entries[0].end(), file.begin() + 1464));
  EXPECT_TRUE(std::equal(entries[2].begin(), entries[2].end(), file.begin() + 1592));
}

TEST(RecordFilePathTest, FileIsKavrodat0InTheLibraryFolder) {
  EXPECT_EQ(RecordFileName(), "kavrodat0.id");
  EXPECT_EQ(RecordFileName(7), "kavrodat7.id");
  const char* before = std::getenv("ZOLARIA_HOME");
  const std::string saved = before ? before : "";
  zolaria::testing::SetEnv("ZOLARIA_HOME", "/tmp/zolaria-home");
  EXPECT_EQ(RecordFilePath(), std::filesystem::path("/tmp/zolaria-home/data/kavrodat0.id"));
  if (before) {
    zolaria::testing::SetEnv("ZOLARIA_HOME", saved.c_str());
  } else {
    zolaria::testing::UnsetEnv("ZOLARIA_HOME");
  }
}

}  // namespace
}  // namespace cardlib
