#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "songmanager/analysis/song_analyser.hpp"
#include "songmanager/analysis/tag_block.hpp"
#include "songmanager/transcode/tests/encoded_tone.hpp"
#include "songmanager/transcode/transcoder.hpp"
#include "testing/temp_folder.hpp"

namespace songmanager {
namespace {

std::vector<uint8_t> Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class TranscoderTest : public ::testing::Test {
 protected:
  zolaria::testing::TempFolder work_;
};

TEST_F(TranscoderTest, AFileAboveTheWatchsRateBecomesOneItTakesWithItsTags) {
  ASSERT_TRUE(TranscoderAvailable());
  struct Case {
    int rate, in_kbps, out_kbps;
  };
  for (const Case c : {Case{44100, 192, 128}, Case{48000, 320, 96}, Case{22050, 160, 64}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz " + std::to_string(c.in_kbps) + " -> " + std::to_string(c.out_kbps));
    const auto in = work_ / "in.mp3", out = work_ / "out.mp3";
    ASSERT_TRUE(testing::WriteEncodedTone(in, 3.0, c.rate, c.in_kbps, "Loud Song"));
    SongAnalyser before;
    ASSERT_EQ(before.AnalyseSongFile(in), 1);
    EXPECT_FALSE(before.downloadable());

    const TranscodeResult r = TranscodeFile(in, out, c.out_kbps);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NEAR(r.audio_seconds, 3.0, 0.1);
    SongAnalyser after;
    ASSERT_EQ(after.AnalyseSongFile(out), 1);
    EXPECT_TRUE(after.downloadable());
    EXPECT_EQ(after.pending_record().bit_rate, static_cast<uint32_t>(c.out_kbps));
    EXPECT_NEAR(after.pending_record().play_time_ms, 3000.0, 150.0);
    const auto in_bytes = Bytes(in), out_bytes = Bytes(out);
    EXPECT_TRUE(std::equal(in_bytes.end() - 128, in_bytes.end(), out_bytes.end() - 128)) << "the ID3 version 1 tag as it was";
  }
}

TEST_F(TranscoderTest, AFileTheDecoderCannotReadIsNamedAndLeavesNoOutput) {
  const auto in = work_ / "junk.mp3", out = work_ / "out.mp3";
  std::ofstream(in) << std::string(5000, 'x');
  const TranscodeResult r = TranscodeFile(in, out, 128);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find(in + ": cannot be transcoded"), std::string::npos) << r.error;
  EXPECT_FALSE(std::filesystem::exists(out));
  const TranscodeResult missing = TranscodeFile(work_ / "none.mp3", out, 128);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("none.mp3"), std::string::npos) << missing.error;
}

// Made with ffmpeg at test time: 2 s of a stereo tone at `rate` Hz, with tags.
bool MakeWithFfmpeg(const std::string& path, int rate, const std::string& codec) {
  const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=500:duration=2:sample_rate=" +
                              std::to_string(rate) + " -ac 2 " + codec +
                              " -metadata 'title=T\xC3\xAFtle \xD0\x96' -metadata artist=Band -metadata album=Disc"
                              " -metadata date=2001 -metadata track=9 -metadata genre=Rock '" + path + "'";
  return std::system(command.c_str()) == 0;
}

TEST_F(TranscoderTest, OtherFormatsBecomeMp3WithTheirTagsInBothTagsAndTheRateLameChooses) {
  struct Case {
    const char* name;
    int rate;
    const char* codec;
    int kbps;
    uint32_t sample_rate_index;  // of the new file: 44.1 kHz 0, 48 kHz 1; MPEG-2 22.05 kHz 0 with low sampling
    bool low_sampling;
  } cases[] = {
      {"in.flac", 44100, "", 128, 0, false},
      {"in.opus", 48000, "-c:a libopus", 128, 1, false},
      {"in.ogg", 32000, "-c:a libvorbis", 112, 0, false},
      {"in.m4a", 44100, "-c:a aac", 32, 0, true},
      {"in.wav", 48000, "", 64, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto in = work_ / c.name, out = work_ / "out.mp3";
    ASSERT_TRUE(MakeWithFfmpeg(in, c.rate, c.codec));
    const TranscodeResult r = TranscodeFile(in, out, c.kbps);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_NEAR(r.audio_seconds, 2.0, 0.1);
    EXPECT_EQ(r.tags.artist, "Band");
    SongAnalyser after;
    ASSERT_EQ(after.AnalyseSongFile(out), 1);
    ASSERT_TRUE(after.downloadable()) << after.NotDownloadableReason();
    const auto& rec = after.pending_record();
    EXPECT_EQ(rec.bit_rate, static_cast<uint32_t>(c.kbps));
    EXPECT_EQ(rec.low_sampling != 0, c.low_sampling);
    if (!c.low_sampling) {
      EXPECT_EQ(rec.sample_rate_index, c.sample_rate_index);
    }
    // With the encoder's delay and padding: some frames more, longer in time at the low rates.
    EXPECT_NEAR(rec.play_time_ms, 2000.0, 200.0);
    // The version 1 tag, in the watch's Latin-1, with the track and the genre number.
    EXPECT_TRUE(after.tag_present());
    EXPECT_EQ(TagText(rec, cardlib::kTagTitle, 30), "T\xEFtle Zh");
    EXPECT_EQ(TagText(rec, cardlib::kTagArtist, 30), "Band");
    EXPECT_EQ(TagText(rec, cardlib::kTagAlbum, 30), "Disc");
    EXPECT_EQ(TagText(rec, cardlib::kTagYear, 4), "2001");
    EXPECT_EQ(rec.tag_block[125], 0);
    EXPECT_EQ(rec.tag_block[126], 9);
    EXPECT_EQ(rec.tag_block[127], 17);
    // The ID3v2 tag keeps the title as it was, in UTF-16.
    const auto bytes = Bytes(out);
    ASSERT_GT(bytes.size(), 10u);
    ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
    const std::u16string title = u"T\u00EFtle \u0416";
    std::string utf16;
    for (const char16_t ch : title) utf16 += {static_cast<char>(ch & 0xFF), static_cast<char>(ch >> 8)};
    EXPECT_NE(std::string(bytes.begin(), bytes.begin() + 200).find(utf16), std::string::npos);
    std::filesystem::remove(in);
  }
}

}  // namespace
}  // namespace songmanager
