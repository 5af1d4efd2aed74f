// The analysis of real files made by lame and ffmpeg (see fixtures/make_fixtures.py).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/message_box.hpp"
#include "songmanager/analysis/frame_header.hpp"
#include "songmanager/analysis/song_analyser.hpp"
#include "songmanager/analysis/tag_block.hpp"

namespace songmanager {
namespace {

namespace fs = std::filesystem;
using cardlib::SongRecord;

struct Fixture {
  const char* name;
  AnalysisStatus status;
  MpegVersion version;
  uint32_t bit_rate;      // 0 for a header error
  uint32_t sample_rate;
  const char* mode;
  uint32_t audio_offset;  // of the ID3v2 tag, measured with an outside tool
  bool tag;
  Refusal refusal = Refusal::kNone;
};

const Fixture kFixtures[] = {
    {"mpeg1_128_stereo.mp3", kAccepted, kMpeg1, 128, 44100, "Stereo", 0, false},
    {"mpeg1_128_stereo_v1.mp3", kAccepted, kMpeg1, 128, 44100, "Stereo", 0, true},
    {"mpeg1_160_joint.mp3", kBitrateOver, kMpeg1, 160, 44100, "Joint Stereo", 0, false},
    {"mpeg1_32_mono.mp3", kAccepted, kMpeg1, 32, 32000, "Mono", 0, false},
    {"mpeg1_64_dual_v1v2.mp3", kAccepted, kMpeg1, 64, 48000, "Dual Channel", 330, true},
    {"mpeg2_64_mono_v2.mp3", kAccepted, kMpeg2, 64, 22050, "Mono", 147, false},
    {"mpeg2_32_joint.mp3", kAccepted, kMpeg2, 32, 24000, "Joint Stereo", 0, false},
    {"mpeg2_24_mono.mp3", kHeaderError, kMpeg2, 0, 0, "", 0, false},
    {"mpeg2_144_joint.mp3", kBitrateOver, kMpeg2, 144, 24000, "Joint Stereo", 0, false},
    {"mpeg2_160_stereo.mp3", kBitrateOver, kMpeg2, 160, 24000, "Stereo", 0, false},
    {"mpeg25_32_mono.mp3", kAccepted, kMpeg25, 32, 11025, "Mono", 0, true},
    {"layer2_128_stereo.mp3", kHeaderError, kMpeg1, 0, 0, "", 0, false},
    {"junk_then_mpeg1.mp3", kHeaderError, kMpeg1, 0, 0, "", 0, false},
    {"id3v2_size_0201.mp3", kAccepted, kMpeg1, 128, 44100, "Stereo", 267, false},
    {"id3v2_size_0180.mp3", kAccepted, kMpeg1, 128, 44100, "Stereo", 266, false},
    {"id3v1_spaces.mp3", kAccepted, kMpeg1, 32, 32000, "Mono", 0, true},
    {"short_100.mp3", kHeaderError, kMpeg1, 0, 0, "", 0, false, Refusal::kTooShort},
    {"id3v2_past_end.mp3", kHeaderError, kMpeg1, 0, 0, "", 0, false, Refusal::kTagPastEnd},
};

std::string PathOf(const char* name) { return (fs::path(ZOLARIA_FIXTURE_DIR) / name).string(); }

std::vector<uint8_t> FileBytes(const std::string& path, uint64_t at, size_t n) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(at));
  std::vector<uint8_t> bytes(n);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
  return bytes;
}

class FixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    boxes_ = std::make_shared<platform::ScriptedMessageBox>();
    platform::SetMessageBoxPort(boxes_);
    analyser_.set_genre_list(ZOLARIA_GENRE_LIST);
  }
  void TearDown() override { platform::SetMessageBoxPort(nullptr); }
  std::vector<std::string> Rows(InfoMode mode) {
    analyser_.set_mode(mode);
    analyser_.ShowSongRecord(analyser_.pending_record());
    std::vector<std::string> values;
    for (const auto& row : analyser_.rows()) values.push_back(row.value);
    return values;
  }
  std::shared_ptr<platform::ScriptedMessageBox> boxes_;
  SongAnalyser analyser_;
};

TEST_F(FixtureTest, EachRealFileAnalysesAsMade) {
  for (const Fixture& f : kFixtures) {
    SCOPED_TRACE(f.name);
    const std::string path = PathOf(f.name);
    const uint32_t size = static_cast<uint32_t>(fs::file_size(path));
    boxes_->Clear();
    const int analysed = analyser_.AnalyseSongFile(path);
    const SongRecord& r = analyser_.pending_record();
    EXPECT_EQ(analyser_.status(), f.status);
    EXPECT_EQ(analyser_.refusal(), f.refusal);
    EXPECT_EQ(analyser_.downloadable(), f.status == kAccepted);
    if (f.refusal != Refusal::kNone) {
      EXPECT_EQ(analysed, 0);
      ASSERT_EQ(boxes_->shown().size(), 1u);
      EXPECT_EQ(boxes_->shown()[0].text, RefusalMessage(f.refusal));
      EXPECT_EQ(r.file_size, 0u);
      continue;
    }
    EXPECT_EQ(analysed, 1);
    EXPECT_TRUE(boxes_->shown().empty());
    EXPECT_EQ(std::string(r.source_path), path);
    EXPECT_EQ(analyser_.mpeg_version(), f.version);
    EXPECT_EQ(r.file_size, size);
    EXPECT_EQ(r.audio_offset, f.audio_offset);
    EXPECT_EQ(r.data_size, size - f.audio_offset - (f.tag ? 128 : 0));
    EXPECT_EQ(r.bit_rate, f.bit_rate);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(r.file_time, static_cast<uint32_t>(st.st_mtime));
    const auto detail = Rows(InfoMode::kDetail);
    if (f.bit_rate == 0) {
      EXPECT_EQ(r.play_time_ms, 0u);
      EXPECT_EQ(r.low_sampling, 0u);
      EXPECT_EQ(detail[1], "");
      EXPECT_EQ(TagText(r, cardlib::kTagComment, 30), kHeaderErrorText);
      continue;
    }
    if (analyser_.vbr_header().found)  // lame's Info header: the quarter second it encoded, to the millisecond
      EXPECT_NEAR(r.play_time_ms, 250, 1);
    else
      EXPECT_EQ(r.play_time_ms, (size - f.audio_offset) * 8 / f.bit_rate);
    EXPECT_EQ(detail[0], std::to_string(r.play_time_ms));
    EXPECT_EQ(detail[1], std::to_string(f.bit_rate));
    EXPECT_EQ(detail[2], std::to_string(f.sample_rate));
    EXPECT_EQ(detail[3], f.mode);
    EXPECT_EQ(detail[4], FormatGroupedNumber(size));
    EXPECT_EQ(r.low_sampling, f.version == kMpeg1 ? 0u : 1u);
    if (f.version != kMpeg1) {
      // The substitute declares MPEG-1 Layer III at the same rate (144 has none: 160), and keeps
      // the rest of the file's header.
      const auto file_header = FileBytes(path, f.audio_offset, 4);
      EXPECT_EQ(r.substitute_header_length, 4u);
      const FrameHeader s = SplitFrameHeader(std::span<const uint8_t, 4>(r.substitute_header, 4));
      EXPECT_EQ(s.sync, 0xFFF);
      EXPECT_EQ(s.id, 1);
      EXPECT_EQ(s.layer, 1);
      EXPECT_EQ(kBitRateTable[kMpeg1][s.bit_rate_index], f.bit_rate == 144 ? 160u : f.bit_rate);
      EXPECT_EQ(r.substitute_header[1] & 0x07, file_header[1] & 0x07);
      EXPECT_EQ(r.substitute_header[2] & 0x0F, file_header[2] & 0x0F);
      EXPECT_EQ(r.substitute_header[3], file_header[3]);
    }
    if (!f.tag) {
      EXPECT_EQ(Rows(InfoMode::kTag)[4], f.status == kBitrateOver ? kBitrateOverText : kNoTagText);
    }
  }
}

TEST_F(FixtureTest, LameTagsShowInTheTagRows) {
  for (const char* name : {"mpeg1_128_stereo_v1.mp3", "mpeg1_64_dual_v1v2.mp3", "mpeg25_32_mono.mp3"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(analyser_.AnalyseSongFile(PathOf(name)), 1);
    const auto tag = Rows(InfoMode::kTag);
    const SongRecord& r = analyser_.pending_record();
    EXPECT_EQ(tag, (std::vector<std::string>{"Morning Walk", "The Fixtures", "Test Album", "2002", "made by lame",
                                             "Rock", FormatPlayTime(r.data_size, r.bit_rate), ""}));
    EXPECT_FALSE(tag[6].empty());
  }
}

TEST_F(FixtureTest, TrimmingFollowsTheRuleOnARealTag) {
  ASSERT_EQ(analyser_.AnalyseSongFile(PathOf("id3v1_spaces.mp3")), 1);
  const uint8_t* tag = analyser_.pending_record().tag_block;
  const auto field = [tag](size_t at, size_t n) { return std::string(tag + at, tag + at + n); };
  EXPECT_EQ(field(cardlib::kTagTitle, 30), "Song" + std::string(26, '\0'));
  // Four letters, a NUL and 25 spaces: the last byte is a space, so the spaces go too.
  EXPECT_EQ(field(cardlib::kTagArtist, 30), "Band" + std::string(26, '\0'));
  EXPECT_EQ(field(cardlib::kTagAlbum, 30), "Album" + std::string(25, '\0'));
  EXPECT_EQ(field(cardlib::kTagYear, 4), std::string(4, '\0'));
  EXPECT_EQ(field(cardlib::kTagComment, 30), "Note  " + std::string(24, '\0'));  // ends in NUL: untouched
  // Genre 0 has no name with the default offset; offset 1 names it with the list's first line.
  EXPECT_EQ(Rows(InfoMode::kTag)[5], "");
  analyser_.set_genre_offset(1);
  EXPECT_EQ(Rows(InfoMode::kTag)[5], "Classic Rock");
}

// Whatever came before, a file analyses the same; only the MPEG-2 fields of an earlier file stay,
// and only where the low-sampling flag tells the library to ignore them.
TEST_F(FixtureTest, NoFieldOfAnEarlierFileSurvives) {
  const auto comparable = [](SongRecord r) {
    if (r.low_sampling == 0) {
      r.substitute_header_length = 0;
      std::memset(r.substitute_header, 0, sizeof r.substitute_header);
    }
    return r;
  };
  for (const Fixture& b : kFixtures) {
    SongAnalyser fresh;
    fresh.AnalyseSongFile(PathOf(b.name));
    const SongRecord expected = comparable(fresh.pending_record());
    for (const Fixture& a : kFixtures) {
      SongAnalyser reused;
      reused.AnalyseSongFile(PathOf(a.name));
      reused.AnalyseSongFile(PathOf(b.name));
      const SongRecord got = comparable(reused.pending_record());
      EXPECT_EQ(0, std::memcmp(&got, &expected, sizeof got)) << a.name << " then " << b.name;
      EXPECT_EQ(reused.status(), fresh.status());
      EXPECT_EQ(reused.mpeg_version(), fresh.mpeg_version());
    }
  }
}

}  // namespace
}  // namespace songmanager
