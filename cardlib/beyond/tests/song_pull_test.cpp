#include <gtest/gtest.h>

#include "cardlib/beyond/song_pull.hpp"
#include "cardlib/beyond/tests/card_fixture.hpp"

namespace cardlib {
namespace {

using testing::MakeSong;
using testing::SampleSong;

class SongPullTest : public testing::CardFixture {};

TEST_F(SongPullTest, APulledSongIsItsFileFromTheAudioOffsetOn) {
  struct Case {
    const char* what;
    bool mpeg2;
    uint32_t id3v2, audio;
    bool tagged;
  };
  const Case cases[] = {
      {"MPEG-1 after an ID3v2 tag, version 1 tag at the end", false, 1000, 70001, true},
      {"MPEG-2: the substitute header dropped", true, 0, 65536, true},
      {"MPEG-2 whose bytes end one short of a block", true, 300, 4 * 512 - 5, false},
      {"MPEG-1 shorter than a block", false, 0, 200, false},
  };
  std::vector<SampleSong> songs;
  for (const Case& c : cases) {
    songs.push_back(MakeSong(c.what, c.mpeg2, c.id3v2, c.audio, c.tagged));
    Download(songs.back());
  }
  Write();
  for (uint32_t k = 0; k < songs.size(); ++k) {
    SCOPED_TRACE(cases[k].what);
    const auto pulled = PullSong(card_, b_->header.start[k], b_->songs[k]);
    ASSERT_TRUE(pulled.has_value());
    const std::vector<uint8_t> expected(songs[k].file.begin() + songs[k].record.audio_offset, songs[k].file.end());
    EXPECT_EQ(*pulled, expected);
  }
}

TEST_F(SongPullTest, ProgressReachesTheSongsLengthAndCanStopTheRead) {
  const SampleSong song = MakeSong("long", true, 0, 200000, true);
  Download(song);
  Write();
  std::vector<uint64_t> seen;
  uint64_t total = 0;
  ASSERT_TRUE(PullSong(card_, b_->header.start[0], b_->songs[0], [&](uint64_t done, uint64_t all) {
    seen.push_back(done);
    total = all;
    return true;
  }));
  EXPECT_EQ(total, 200004u);
  ASSERT_EQ(seen.size(), 4u);  // 64 KB reads
  EXPECT_EQ(seen.back(), 200004u);
  int calls = 0;
  EXPECT_FALSE(PullSong(card_, b_->header.start[0], b_->songs[0], [&](uint64_t, uint64_t) { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
  card_.FailReads(true);
  EXPECT_FALSE(PullSong(card_, b_->header.start[0], b_->songs[0]));
}

TEST(PulledFileNameTest, SourceNameElseArtistAndTitleElseNumber) {
  struct Case {
    const char* path;
    const char* artist;
    const char* title;
    const char* name;
  };
  const Case cases[] = {
      {"/music/Morning Bell.mp3", "A", "T", "Morning Bell.mp3"},
      {"C:\\Music\\old song.mp3", "", "", "old song.mp3"},
      {"", "Zolaria Demo", "Dock Blues", "Zolaria Demo - Dock Blues.mp3"},
      {"", "AC/DC", "Back\x01in", "AC_DC - Back_in.mp3"},
      {"", "", "Only Title", "Only Title.mp3"},
      {"/music/", "", "", "song 3.mp3"},
      {"", "..", "x", "_. - x.mp3"},
  };
  for (const Case& c : cases) {
    SongRecord r{};
    std::strncpy(r.source_path, c.path, sizeof r.source_path - 1);
    std::strncpy(reinterpret_cast<char*>(r.tag_block + kTagArtist), c.artist, kTagTextSize);
    std::strncpy(reinterpret_cast<char*>(r.tag_block + kTagTitle), c.title, kTagTextSize);
    EXPECT_EQ(PulledFileName(r, 3), c.name) << c.path << " " << c.artist << " " << c.title;
  }
}

}  // namespace
}  // namespace cardlib
