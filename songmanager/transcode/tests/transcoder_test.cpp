#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "songmanager/analysis/song_analyser.hpp"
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

}  // namespace
}  // namespace songmanager
