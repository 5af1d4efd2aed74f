#include "songmanager/analysis/song_analyser.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>

#include "platform/message_box.hpp"
#include "songmanager/analysis/id3v2_text.hpp"
#include "songmanager/analysis/tag_block.hpp"

namespace songmanager {
namespace {

using cardlib::SongRecord;
namespace fs = std::filesystem;

std::vector<uint8_t> AudioFile(std::array<uint8_t, 4> header, size_t size) {
  std::vector<uint8_t> bytes(size, 0x55);
  std::copy(header.begin(), header.end(), bytes.begin());
  return bytes;
}

void PutTag(std::vector<uint8_t>& file, const std::string& title) {
  std::string tag = "TAG" + title;
  tag.resize(128, '\0');
  tag[127] = 17;
  std::copy(tag.begin(), tag.end(), file.end() - 128);
}

class AnalyserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boxes_ = std::make_shared<platform::ScriptedMessageBox>();
    platform::SetMessageBoxPort(boxes_);
    analyser_.set_genre_list(ZOLARIA_GENRE_LIST);
  }
  void TearDown() override { platform::SetMessageBoxPort(nullptr); }

  int Analyse(const std::string& path, std::vector<uint8_t> bytes) {
    files_.Put(path, std::move(bytes));
    return analyser_.AnalyseSongFile(path);
  }
  const SongRecord& record() const { return analyser_.pending_record(); }

  std::shared_ptr<platform::ScriptedMessageBox> boxes_;
  MemorySongFileSource files_;
  SongAnalyser analyser_{&files_};
};

struct HeaderCase {
  std::array<uint8_t, 4> bytes;
  AnalysisStatus status;
  uint32_t bit_rate;
  MpegVersion version;
  std::optional<std::array<uint8_t, 4>> substitute;  // for accepted low-sampling files
};

TEST_F(AnalyserTest, FrameHeaderDecidesStatusRateAndSubstitute) {
  const HeaderCase cases[] = {
      {{0xFF, 0xFB, 0x90, 0x04}, kAccepted, 128, kMpeg1, {}},
      {{0xFF, 0xFA, 0x10, 0xC4}, kAccepted, 32, kMpeg1, {}},        // the lowest accepted rate
      {{0xFF, 0xFB, 0xA0, 0x04}, kBitrateOver, 160, kMpeg1, {}},
      {{0xFF, 0xFB, 0xE0, 0x04}, kBitrateOver, 320, kMpeg1, {}},
      {{0xFF, 0xFB, 0x00, 0x04}, kHeaderError, 0, kMpeg1, {}},      // free format
      {{0xFF, 0xFB, 0xF0, 0x04}, kHeaderError, 0, kMpeg1, {}},      // index 15
      {{0xFF, 0xFB, 0x9C, 0x04}, kHeaderError, 0, kMpeg1, {}},      // sampling index 3
      {{0xFF, 0xFD, 0x90, 0x04}, kHeaderError, 0, kMpeg1, {}},      // Layer II
      {{0xFF, 0xFF, 0x90, 0x04}, kHeaderError, 0, kMpeg1, {}},      // Layer I
      {{0xFF, 0xF9, 0x90, 0x04}, kHeaderError, 0, kMpeg1, {}},      // reserved layer
      {{0xFF, 0xF3, 0x10, 0xC4}, kHeaderError, 0, kMpeg2, {}},      // 8 kbit/s
      {{0xFF, 0xF3, 0x20, 0xC4}, kHeaderError, 0, kMpeg2, {}},      // 16
      {{0xFF, 0xF3, 0x30, 0xC4}, kHeaderError, 0, kMpeg2, {}},      // 24
      {{0xFF, 0xF3, 0x40, 0xC4}, kAccepted, 32, kMpeg2, {{0xFF, 0xFB, 0x10, 0xC4}}},
      {{0xFF, 0xF3, 0x80, 0xC4}, kAccepted, 64, kMpeg2, {{0xFF, 0xFB, 0x50, 0xC4}}},
      {{0xFF, 0xF2, 0x96, 0x41}, kAccepted, 80, kMpeg2, {{0xFF, 0xFA, 0x66, 0x41}}},
      {{0xFF, 0xF3, 0xC4, 0x44}, kAccepted, 128, kMpeg2, {{0xFF, 0xFB, 0x94, 0x44}}},
      {{0xFF, 0xF3, 0xD0, 0x64}, kBitrateOver, 144, kMpeg2, {{0xFF, 0xFB, 0xA0, 0x64}}},
      {{0xFF, 0xF3, 0xE0, 0x04}, kBitrateOver, 160, kMpeg2, {{0xFF, 0xFB, 0xA0, 0x04}}},
      {{0xFF, 0xE3, 0x40, 0xC4}, kAccepted, 32, kMpeg25, {{0xFF, 0xFB, 0x10, 0xC4}}},
      {{0xFF, 0xE3, 0x88, 0xC4}, kAccepted, 64, kMpeg25, {{0xFF, 0xFB, 0x58, 0xC4}}},
      {{0xFF, 0xEB, 0x40, 0xC4}, kAccepted, 32, kMpeg25, {{0xFF, 0xFB, 0x10, 0xC4}}},  // ID bit not looked at
      {{0xFF, 0xE3, 0x20, 0xC4}, kHeaderError, 0, kMpeg25, {}},
      {{0xFF, 0xD3, 0x90, 0x04}, kHeaderError, 0, kMpeg1, {}},      // no sync
      {{0x00, 0x00, 0x00, 0x00}, kHeaderError, 0, kMpeg1, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << n++);
    ASSERT_EQ(Analyse("/m/h.mp3", AudioFile(c.bytes, 1000)), 1);
    EXPECT_EQ(analyser_.status(), c.status);
    EXPECT_EQ(analyser_.mpeg_version(), c.version);
    EXPECT_EQ(record().bit_rate, c.bit_rate);
    EXPECT_EQ(record().play_time_ms, c.bit_rate == 0 ? 0 : 8000 / c.bit_rate);
    EXPECT_EQ(analyser_.downloadable(), c.status == kAccepted);
    const bool low = c.status != kHeaderError && c.version != kMpeg1;
    EXPECT_EQ(record().low_sampling, low ? 1u : 0u);
    if (c.status != kHeaderError) {
      EXPECT_EQ(record().sample_rate_index, (c.bytes[2] >> 2) & 3u);
      EXPECT_EQ(record().channel_mode, c.bytes[3] >> 6);
    }
    if (c.substitute) {
      EXPECT_EQ(record().substitute_header_length, 4u);
      EXPECT_EQ(0, std::memcmp(record().substitute_header, c.substitute->data(), 4));
    }
    const std::string comment = TagText(record(), cardlib::kTagComment, 30);
    EXPECT_EQ(comment, c.status == kHeaderError   ? kHeaderErrorText
                       : c.status == kBitrateOver ? kBitrateOverText
                                                  : kNoTagText);
  }
  EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(AnalyserTest, MillionByteFileAt128) {
  ASSERT_EQ(Analyse("/m/million.mp3", AudioFile({0xFF, 0xFB, 0x90, 0x04}, 1000000)), 1);
  EXPECT_EQ(record().file_size, 1000000u);
  EXPECT_EQ(record().data_size, 1000000u);
  EXPECT_EQ(record().audio_offset, 0u);
  EXPECT_EQ(record().play_time_ms, 62500u);
  EXPECT_EQ(analyser_.rows()[6].value, "01:02");
  EXPECT_EQ(analyser_.rows()[5].value, "");  // no tag: genre 255
  analyser_.set_mode(InfoMode::kDetail);
  analyser_.ShowSongRecord(record());
  EXPECT_EQ(analyser_.rows()[0].value, "62500");
  EXPECT_EQ(analyser_.rows()[2].value, "44100");
  EXPECT_EQ(analyser_.rows()[3].value, "Stereo");
  EXPECT_EQ(analyser_.rows()[4].value, "1,000,000");
}

TEST_F(AnalyserTest, HeaderIsReadExactlyWhereTheId3v2TagEnds) {
  // The tag area is full of 160 kbit/s headers; only the one at 267 is 128 kbit/s.
  std::vector<uint8_t> file(4000, 0);
  for (size_t at = 10; at + 4 <= 600; at += 4) {
    const uint8_t h160[4] = {0xFF, 0xFB, 0xA0, 0x04};
    std::memcpy(&file[at], h160, 4);
  }
  const uint8_t id3[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1};
  std::memcpy(file.data(), id3, 10);
  const uint8_t h128[4] = {0xFF, 0xFB, 0x90, 0x04};
  std::memcpy(&file[267], h128, 4);
  PutTag(file, "Tagged");
  ASSERT_EQ(Analyse("/m/v2.mp3", file), 1);
  EXPECT_EQ(record().audio_offset, 267u);
  EXPECT_EQ(record().bit_rate, 128u);
  EXPECT_EQ(record().play_time_ms, (4000u - 267) * 8 / 128);  // before the ID3v1 deduction
  EXPECT_EQ(record().data_size, 4000u - 267 - 128);
  EXPECT_EQ(analyser_.rows()[0].value, "Tagged");

  // 0x80 in the last size byte adds 128: audio at 10 + 128 + 128.
  const uint8_t id3_80[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0x80};
  std::memcpy(file.data(), id3_80, 10);
  std::memcpy(&file[266], h128, 4);
  ASSERT_EQ(Analyse("/m/v2.mp3", file), 1);
  EXPECT_EQ(record().audio_offset, 266u);
  EXPECT_EQ(record().bit_rate, 128u);
}

TEST_F(AnalyserTest, Id3v2TagMayEndFourBytesBeforeTheEndButNoLater) {
  std::vector<uint8_t> file(300, 0);
  const uint8_t id3[10] = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 0x0E};  // 10 + 256 + 14 = 280
  std::memcpy(file.data(), id3, 10);
  const uint8_t h[4] = {0xFF, 0xFB, 0x90, 0x04};
  std::memcpy(&file[280], h, 4);
  file.resize(284);
  EXPECT_EQ(Analyse("/m/edge.mp3", file), 1);
  EXPECT_EQ(record().audio_offset, 280u);
  EXPECT_EQ(record().data_size, 4u);
  EXPECT_EQ(analyser_.status(), kAccepted);
  file.resize(283);
  EXPECT_EQ(Analyse("/m/edge.mp3", file), 0);
  EXPECT_EQ(analyser_.refusal(), Refusal::kTagPastEnd);
}

TEST_F(AnalyserTest, NoSyncSearchAfterJunk) {
  std::vector<uint8_t> file(3000, 0);
  const uint8_t h[4] = {0xFF, 0xFB, 0x90, 0x04};
  for (size_t at = 1; at + 4 < 3000; at += 417) std::memcpy(&file[at], h, 4);
  ASSERT_EQ(Analyse("/m/junk.mp3", file), 1);
  EXPECT_EQ(analyser_.status(), kHeaderError);
  EXPECT_EQ(record().bit_rate, 0u);
}

TEST_F(AnalyserTest, PendingRecordIsReusedAndKeepsOnlyTheMpeg2FieldsOfEarlierFiles) {
  std::vector<uint8_t> mpeg2 = AudioFile({0xFF, 0xF3, 0x80, 0xC4}, 2000);
  PutTag(mpeg2, "Low");
  const SongRecord* const pending = &record();
  ASSERT_EQ(Analyse("/m/low.mp3", mpeg2), 1);
  ASSERT_EQ(record().low_sampling, 1u);
  const std::array<uint8_t, 4> substitute{0xFF, 0xFB, 0x50, 0xC4};
  ASSERT_EQ(0, std::memcmp(record().substitute_header, substitute.data(), 4));

  ASSERT_EQ(Analyse("/m/high.mp3", AudioFile({0xFF, 0xFB, 0x90, 0x44}, 3000)), 1);
  EXPECT_EQ(&record(), pending);
  EXPECT_EQ(record().low_sampling, 0u);
  // Not written for MPEG-1: the earlier values stay, and the library ignores them.
  EXPECT_EQ(record().substitute_header_length, 4u);
  EXPECT_EQ(0, std::memcmp(record().substitute_header, substitute.data(), 4));
  EXPECT_EQ(std::string(record().source_path), "/m/high.mp3");
  EXPECT_EQ(record().file_size, 3000u);
  EXPECT_EQ(record().channel_mode, 1u);
  EXPECT_EQ(analyser_.rows()[0].value, "high");  // the earlier title is gone: without a tag, the name

  // A rejected header leaves no field of the earlier file behind.
  ASSERT_EQ(Analyse("/m/low.mp3", mpeg2), 1);
  ASSERT_EQ(Analyse("/m/bad.mp3", AudioFile({0xFF, 0xF3, 0x10, 0xC4}, 1500)), 1);
  EXPECT_EQ(analyser_.status(), kHeaderError);
  EXPECT_EQ(record().bit_rate, 0u);
  EXPECT_EQ(record().play_time_ms, 0u);
  EXPECT_EQ(record().sample_rate_index, 0u);
  EXPECT_EQ(record().channel_mode, 0u);
  EXPECT_EQ(record().low_sampling, 0u);
  EXPECT_EQ(record().file_size, 1500u);
  EXPECT_FALSE(analyser_.downloadable());
  analyser_.set_mode(InfoMode::kDetail);
  analyser_.ShowSongRecord(record());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(analyser_.rows()[i].value, "") << i;
}

TEST_F(AnalyserTest, DecodeFrameHeaderOnItsOwnBytes) {
  analyser_.set_header_bytes({0x12, 0x34, 0x56, 0x78});
  analyser_.ShowSongRecord(record());
  analyser_.pending_record().tag_block[cardlib::kTagGenre] = 1;
  analyser_.ShowSongRecord(record());
  ASSERT_EQ(analyser_.rows()[5].value, "Classic Rock");
  EXPECT_EQ(analyser_.DecodeFrameHeader(), 0);
  for (const auto& row : analyser_.rows()) EXPECT_EQ(row.value, "") << row.title;  // no sync: view emptied

  analyser_.pending_record().data_size = 16000;
  analyser_.set_header_bytes({0xFF, 0xFB, 0x90, 0xC4});
  EXPECT_EQ(analyser_.DecodeFrameHeader(), 1);
  EXPECT_EQ(analyser_.pending_record().play_time_ms, 1000u);
  EXPECT_EQ(analyser_.pending_record().channel_mode, 3u);
  EXPECT_EQ(analyser_.decoded_header().bit_rate_index, 9);

  analyser_.set_leading_bytes({'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0x81});
  EXPECT_EQ(analyser_.ReadId3v2Length(), 10u + 0x81);
}

// A fresh analyser sees these files the way one that analysed another file first does.
TEST_F(AnalyserTest, RefusedFilesLeaveNothingDownloadable) {
  struct Case {
    std::string path;
    std::optional<std::vector<uint8_t>> bytes;  // none: not there
    Refusal refusal;
  };
  std::vector<uint8_t> past_end = AudioFile({'I', 'D', '3', 3}, 2000);
  past_end[8] = 0x7F;
  const Case cases[] = {
      {"/m/missing.mp3", std::nullopt, Refusal::kCannotOpen},
      {"/m/short.mp3", AudioFile({0xFF, 0xFB, 0x90, 0x04}, 127), Refusal::kTooShort},
      {"/m/empty.mp3", std::vector<uint8_t>{}, Refusal::kTooShort},
      {"/m/" + std::string(253, 'a') + ".mp3", AudioFile({0xFF, 0xFB, 0x90, 0x04}, 1000), Refusal::kPathTooLong},
      {std::string("/m/nul\0.mp3", 11), AudioFile({0xFF, 0xFB, 0x90, 0x04}, 1000), Refusal::kCannotOpen},
      {"/m/past-end.mp3", past_end, Refusal::kTagPastEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    std::vector<uint8_t> good = AudioFile({0xFF, 0xF3, 0x80, 0xC4}, 5000);
    PutTag(good, "Earlier");
    ASSERT_EQ(Analyse("/m/good.mp3", good), 1);
    analyser_.pending_record().character.chosen = 1;
    std::strcpy(analyser_.pending_record().character.path, "/c/bird.chr");
    boxes_->Clear();

    if (c.bytes) files_.Put(c.path, *c.bytes);
    EXPECT_EQ(analyser_.AnalyseSongFile(c.path), 0);
    EXPECT_EQ(analyser_.refusal(), c.refusal);
    EXPECT_EQ(analyser_.status(), kHeaderError);
    EXPECT_FALSE(analyser_.downloadable());
    EXPECT_EQ(analyser_.pc_file(), c.refusal != Refusal::kCannotOpen);

    const auto shown = boxes_->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, RefusalMessage(c.refusal));
    EXPECT_EQ(shown[0].caption, "Error Message");
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Error);

    const SongRecord& r = record();
    EXPECT_EQ(r.source_path[0], '\0');
    EXPECT_EQ(r.file_size, 0u);
    EXPECT_EQ(r.data_size, 0u);
    EXPECT_EQ(r.audio_offset, 0u);
    EXPECT_EQ(r.bit_rate, 0u);
    EXPECT_EQ(r.play_time_ms, 0u);
    EXPECT_EQ(r.low_sampling, 0u);
    EXPECT_EQ(r.substitute_header_length, 0u);
    EXPECT_EQ(r.tag_block[0], 0);
    EXPECT_EQ(r.tag_block[cardlib::kTagGenre], kNoGenre);
    EXPECT_EQ(r.character.chosen, 1);  // the user's choice is not the file's
    EXPECT_STREQ(r.character.path, "/c/bird.chr");
    for (const auto& row : analyser_.rows()) EXPECT_EQ(row.value, "") << row.title;
    files_.Remove(c.path);
  }
  EXPECT_STREQ(RefusalMessage(Refusal::kCannotOpen), "Can't Open that file.");
}

TEST_F(AnalyserTest, PathOfExactly259BytesFitsTheRecord) {
  const std::string path = "/m/" + std::string(253, 'a') + ".mp";
  ASSERT_EQ(path.size(), 259u);
  ASSERT_EQ(Analyse(path, AudioFile({0xFF, 0xFB, 0x90, 0x04}, 1000)), 1);
  EXPECT_EQ(std::string(record().source_path), path);
  EXPECT_EQ(record().source_path[259], '\0');
}

TEST_F(AnalyserTest, FileOfExactly128BytesIsItsOwnTagArea) {
  std::vector<uint8_t> file = AudioFile({0xFF, 0xFB, 0x90, 0x04}, 128);
  ASSERT_EQ(Analyse("/m/128.mp3", file), 1);
  EXPECT_EQ(analyser_.status(), kAccepted);
  EXPECT_EQ(record().data_size, 128u);
  EXPECT_EQ(record().play_time_ms, 8u);
}

// Sources that misbehave the way disks and networks can.
class OddFile final : public SongFile {
 public:
  OddFile(uint64_t size, size_t short_after) : size_(size), short_after_(short_after) {}
  std::optional<SongFileStatus> Status() override { return SongFileStatus{true, size_, 0}; }
  size_t ReadAt(uint64_t, std::span<uint8_t> out) override {
    const size_t n = std::min(out.size(), short_after_);
    std::fill_n(out.begin(), n, uint8_t{0xFF});
    return n;
  }

 private:
  uint64_t size_;
  size_t short_after_;
};

class OddSource final : public SongFileSource {
 public:
  OddSource(uint64_t size, size_t short_after) : size_(size), short_after_(short_after) {}
  std::unique_ptr<SongFile> Open(const std::string&) override { return std::make_unique<OddFile>(size_, short_after_); }

 private:
  uint64_t size_;
  size_t short_after_;
};

TEST_F(AnalyserTest, HugeAndShrinkingFilesAreRefused) {
  OddSource huge(uint64_t{1} << 32, 1 << 20);
  SongAnalyser a(&huge);
  EXPECT_EQ(a.AnalyseSongFile("/x/huge.mp3"), 0);
  EXPECT_EQ(a.refusal(), Refusal::kTooLarge);

  OddSource shrinking(5000, 4);  // the size says 5000 but reads stop short
  SongAnalyser b(&shrinking);
  EXPECT_EQ(b.AnalyseSongFile("/x/shrinking.mp3"), 0);
  EXPECT_EQ(b.refusal(), Refusal::kReadFailed);
  EXPECT_FALSE(b.downloadable());
  EXPECT_EQ(boxes_->shown().size(), 2u);
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class DiskAnalyserTest : public AnalyserTest {
 protected:
  void SetUp() override {
    AnalyserTest::SetUp();
    dir_ = fs::temp_directory_path() / ("analyser-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    AnalyserTest::TearDown();
  }
  fs::path dir_;
  DiskSongFileSource disk_;
  SongAnalyser on_disk_{&disk_};
};

TEST_F(DiskAnalyserTest, FoldersPipesAndMissingFilesCannotBeOpened) {
  const fs::path fifo = dir_ / "pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = dir_ / "folder.mp3";
  fs::create_directory(folder);
  for (const fs::path& p : {fifo, folder, dir_ / "missing.mp3", fs::path("/dev/zero")}) {
    // A pipe without a writer must not hang the analysis.
    auto done = std::async(std::launch::async, [&] { return on_disk_.AnalyseSongFile(p.string()); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << p;
    EXPECT_EQ(done.get(), 0) << p;
    EXPECT_EQ(on_disk_.refusal(), Refusal::kCannotOpen) << p;
    EXPECT_FALSE(on_disk_.pc_file());
  }
  EXPECT_EQ(boxes_->shown().size(), 4u);
}

TEST_F(DiskAnalyserTest, UnreadableFileCannotBeOpened) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const fs::path p = dir_ / "locked.mp3";
  std::ofstream(p) << std::string(1000, '\xFF');
  fs::permissions(p, fs::perms::none);
  EXPECT_EQ(on_disk_.AnalyseSongFile(p.string()), 0);
  EXPECT_EQ(on_disk_.refusal(), Refusal::kCannotOpen);
}

TEST_F(DiskAnalyserTest, ReadsOnlyTheBytesItNeedsAndTheFileTime) {
  const fs::path plain = fs::path(ZOLARIA_FIXTURE_DIR) / "mpeg1_128_stereo_v1.mp3";
  // One read of the first bytes (the whole of a file this small) and one of the last 128.
  ASSERT_EQ(on_disk_.AnalyseSongFile(plain.string()), 1);
  const auto plain_size = fs::file_size(plain);
  EXPECT_EQ(disk_.counters().bytes, std::min<uint64_t>(plain_size, kHeadReadSize) + 128);
  EXPECT_EQ(disk_.counters().reads, 2u);
  EXPECT_EQ(disk_.counters().opens, 1u);
  disk_.ResetCounters();
  // A small ID3v2 tag lies in the first bytes with the first frame after it.
  const fs::path tagged = fs::path(ZOLARIA_FIXTURE_DIR) / "id3v2_size_0201.mp3";
  ASSERT_EQ(on_disk_.AnalyseSongFile(tagged.string()), 1);
  EXPECT_EQ(disk_.counters().bytes, std::min<uint64_t>(fs::file_size(tagged), kHeadReadSize) + 128);
  EXPECT_EQ(disk_.counters().reads, 2u);
  disk_.ResetCounters();
  // A large one costs one more read of the first frame, and its frames past the first bytes
  // are not read when the texts came before them.
  std::vector<uint8_t> big(20000, 0);
  const std::string texts = std::string("TIT2") + std::string("\0\0\0\x07\0\0", 6) + std::string("\0Big v2", 7);
  std::memcpy(big.data(), "ID3\x03\0\0\0\0\x7F\x76", 10);  // 16,374 bytes of tag: audio at 16,384
  std::memcpy(big.data() + 10, texts.data(), texts.size());
  const auto audio = ReadFile(fs::path(ZOLARIA_FIXTURE_DIR) / "mpeg1_128_stereo.mp3");  // no version 1 tag
  big.resize(16384);
  big.insert(big.end(), audio.begin(), audio.end());
  const fs::path large = dir_ / "large_v2.mp3";
  WriteFile(large, big);
  ASSERT_EQ(on_disk_.AnalyseSongFile(large.string()), 1);
  EXPECT_EQ(on_disk_.pending_record().audio_offset, 16384u);
  EXPECT_EQ(on_disk_.pending_record().bit_rate, 128u);
  EXPECT_EQ(TagText(on_disk_.pending_record(), cardlib::kTagTitle, 30), "Big v2");
  EXPECT_EQ(disk_.counters().reads, 3u);
  EXPECT_EQ(disk_.counters().bytes, kHeadReadSize + kFirstFrameReadSize + 128);

  const fs::path copy = dir_ / "dated.mp3";
  fs::copy_file(plain, copy);
  const struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimes(copy.c_str(), times), 0);
  ASSERT_EQ(on_disk_.AnalyseSongFile(copy.string()), 1);
  EXPECT_EQ(on_disk_.pending_record().file_time, 1000000000u);
  EXPECT_EQ(on_disk_.pending_record().file_size, fs::file_size(plain));
}

TEST_F(DiskAnalyserTest, PlayTimeOfAFileOver512MiBDoesNotWrap) {
  const fs::path big = dir_ / "long.mp3";
  std::ofstream(big, std::ios::binary) << "\xFF\xFB\x90\x64";
  fs::resize_file(big, uint64_t{600} << 20);  // sparse: costs no disk space
  ASSERT_EQ(on_disk_.AnalyseSongFile(big.string()), 1);
  EXPECT_EQ(on_disk_.pending_record().bit_rate, 128u);
  // 629,145,600 bytes x 8 / 128 kbit/s; a 32-bit product would give 5,767,168.
  EXPECT_EQ(on_disk_.pending_record().play_time_ms, 39321600u);
}

}  // namespace
}  // namespace songmanager
