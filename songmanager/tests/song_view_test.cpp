#include "songmanager/analysis/song_view.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "songmanager/analysis/genre_list.hpp"

namespace songmanager {
namespace {

using cardlib::SongRecord;

const std::filesystem::path kShippedList = ZOLARIA_GENRE_LIST;

TEST(FormatGroupedNumberTest, GroupsOfThreeFromTheRight) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "0"},          {7, "7"},           {123, "123"},         {999, "999"},
      {1000, "1,000"},   {12345, "12,345"},  {999999, "999,999"},  {1234567, "1,234,567"},
      {1000000, "1,000,000"}, {4294967295u, "4,294,967,295"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FormatGroupedNumber(value), text) << value;
}

TEST(FormatPlayTimeTest, MinutesSecondsAndHoursBeyondTheFirst) {
  struct Case {
    uint32_t data_size, bit_rate;
    const char* text;
  };
  // data size x 8 / kbit/s = milliseconds; 16000 bytes at 128 kbit/s are one second.
  const Case cases[] = {
      {225u * 16000, 128, "03:45"},
      {3725u * 16000, 128, "01'02:05"},
      {3600u * 16000, 128, "60:00"},     // exactly an hour has no hour part
      {3601u * 16000, 128, "01'00:01"},
      {1000000, 128, "01:02"},
      {15, 128, ""},                     // under a millisecond
      {16, 128, "00:00"},                // one millisecond
      {500000, 0, ""},                   // no bit rate
      {36000u * 4000, 32, "10'00:00"},   // ten hours at 32 kbit/s
  };
  for (const auto& c : cases) EXPECT_EQ(FormatPlayTime(c.data_size, c.bit_rate), c.text) << c.data_size;
}

TEST(FormatPlayTimeTest, LargeFilesDoNotWrap) {
  // 600 MiB x 8 passes 2^32; the time must still be the file's, not a wrapped one (01'36:07).
  EXPECT_EQ(FormatPlayTime(600u << 20, 128), "10'55:21");
  EXPECT_EQ(FormatPlayTime(0xFFFFFFFFu, 32), "298'15:41");
}

TEST(GenreListTest, ShippedListNamesGenreOneFirst) {
  std::ifstream in(kShippedList);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    EXPECT_FALSE(line.empty()) << lines;
    EXPECT_LT(line.size(), 31u) << line;  // one 32-byte read takes the whole line
    EXPECT_EQ(line.find('\r'), std::string::npos);
  }
  EXPECT_EQ(lines, kGenreListLines);
  // The common ID3v1 numbering with the default offset 0.
  EXPECT_EQ(LookUpGenreName(1, 0, kShippedList), "Classic Rock");
  EXPECT_EQ(LookUpGenreName(17, 0, kShippedList), "Rock");
  EXPECT_EQ(LookUpGenreName(32, 0, kShippedList), "Classical");
  EXPECT_EQ(LookUpGenreName(79, 0, kShippedList), "Hard Rock");
  EXPECT_EQ(LookUpGenreName(80, 0, kShippedList), "Folk");
  EXPECT_EQ(LookUpGenreName(147, 0, kShippedList), "Synthpop");
}

TEST(GenreListTest, OffsetAndRange) {
  EXPECT_EQ(LookUpGenreName(0, 0, kShippedList), "");
  EXPECT_EQ(LookUpGenreName(0, 1, kShippedList), "Classic Rock");  // the first line
  EXPECT_EQ(LookUpGenreName(16, 1, kShippedList), "Rock");
  EXPECT_EQ(LookUpGenreName(146, 1, kShippedList), "Synthpop");
  EXPECT_EQ(LookUpGenreName(147, 1, kShippedList), "");
  EXPECT_EQ(LookUpGenreName(148, 0, kShippedList), "");
  EXPECT_EQ(LookUpGenreName(18, -1, kShippedList), "Rock");
  EXPECT_EQ(LookUpGenreName(255, 0, kShippedList), "");
  EXPECT_EQ(LookUpGenreName(255, -200, kShippedList), "");
  EXPECT_EQ(LookUpGenreName(255, -108, kShippedList), "");
  EXPECT_EQ(LookUpGenreName(1, 0, "/nonexistent/genre.lst"), "");
}

TEST(GenreListTest, ShortOrForeignListsGiveNoWrongName) {
  const auto dir = std::filesystem::temp_directory_path() / ("genre-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "genre.lst";
  std::ofstream(path, std::ios::binary) << "One\r\nTwo\r\nThree";
  EXPECT_EQ(LookUpGenreName(1, 0, path), "One");
  EXPECT_EQ(LookUpGenreName(3, 0, path), "Three");  // no line break at the end: nothing cut
  EXPECT_EQ(LookUpGenreName(4, 0, path), "");       // past the end
  std::filesystem::remove_all(dir);
}

TEST(GenreListTest, LongLinesCountAsSeveralAndAnEditedListIsReadAgain) {
  const auto dir = std::filesystem::temp_directory_path() / ("genre-edit-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "genre.lst";
  // 40 characters: one 31-character piece, then the other 9 with the line end.
  std::ofstream(path, std::ios::binary) << std::string(31, 'a') << std::string(9, 'b') << "\nNext\n";
  EXPECT_EQ(LookUpGenreName(1, 0, path), std::string(31, 'a'));
  EXPECT_EQ(LookUpGenreName(2, 0, path), std::string(9, 'b'));
  EXPECT_EQ(LookUpGenreName(3, 0, path), "Next");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "Changed\n";
  // Make sure the change is visible even on a file system with a coarse clock.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
  EXPECT_EQ(LookUpGenreName(1, 0, path), "Changed");
  EXPECT_EQ(LookUpGenreName(3, 0, path), "");
  std::filesystem::remove(path);
  EXPECT_EQ(LookUpGenreName(1, 0, path), "");  // gone: no stale name
  std::filesystem::remove_all(dir);
}

SongRecord SampleRecord() {
  SongRecord r{};
  const char tag[] = "TAG";
  std::memcpy(r.tag_block, tag, 3);
  std::memcpy(r.tag_block + cardlib::kTagTitle, "A title exactly thirty chars!!", 30);
  std::memcpy(r.tag_block + cardlib::kTagArtist, "Artist", 6);
  std::memcpy(r.tag_block + cardlib::kTagAlbum, "Alb\0um", 6);
  std::memcpy(r.tag_block + cardlib::kTagYear, "2002", 4);
  std::memcpy(r.tag_block + cardlib::kTagComment, "Comment", 7);
  r.tag_block[cardlib::kTagGenre] = 17;
  r.file_size = 1234567;
  r.audio_offset = 1000;
  r.data_size = 225u * 16000;
  r.play_time_ms = 225000;
  r.bit_rate = 128;
  r.sample_rate_index = 1;
  r.channel_mode = 1;
  r.character.chosen = 1;
  std::strcpy(r.character.path, "/home/u/chardata/dancer.chr");
  return r;
}

std::vector<std::string> Values(const std::vector<InfoRow>& rows) {
  std::vector<std::string> v;
  for (const auto& r : rows) v.push_back(r.value);
  return v;
}

TEST(ShowSongRecordTest, TagRows) {
  ViewContext context;
  context.genre_list = kShippedList;
  const SongRecord r = SampleRecord();
  const auto rows = ShowSongRecord(r, context);
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(rows[0].title, "Title");
  EXPECT_EQ(rows[7].title, "Character");
  EXPECT_EQ(Values(rows), (std::vector<std::string>{"A title exactly thirty chars!!", "Artist", "Alb", "2002", "Comment",
                                                    "Rock", "03:45", "dancer.chr"}));
  context.genre_offset = 1;
  EXPECT_EQ(ShowSongRecord(r, context)[5].value, "Techno");  // line 18

  SongRecord windows_path = r;
  std::strcpy(windows_path.character.path, "C:\\zolaria\\chardata\\bird.chr");
  EXPECT_EQ(ShowSongRecord(windows_path, context)[7].value, "bird.chr");
  windows_path.character.chosen = 0;
  EXPECT_EQ(ShowSongRecord(windows_path, context)[7].value, "");
}

TEST(ShowSongRecordTest, DetailRowsForPcFilesAndWatchSongs) {
  ViewContext context;
  context.mode = InfoMode::kDetail;
  context.mpeg_version = kMpeg1;
  SongRecord r = SampleRecord();
  auto rows = ShowSongRecord(r, context);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0].title, "Frame Size");
  EXPECT_EQ(Values(rows), (std::vector<std::string>{"225000", "128", "48000", "Joint Stereo", "1,234,567", "3,600,000"}));

  context.mpeg_version = kMpeg25;  // the last analysis's version picks the row for the PC file
  EXPECT_EQ(ShowSongRecord(r, context)[2].value, "12000");

  // A watch song shows the bytes it has on the card, and its rate from its low-sampling flag.
  context.pc_file = false;
  rows = ShowSongRecord(r, context);
  EXPECT_EQ(rows[2].value, "48000");
  EXPECT_EQ(rows[4].value, "1,233,567");
  r.low_sampling = 1;
  EXPECT_EQ(ShowSongRecord(r, context)[2].value, "24000");
  r.audio_offset = r.file_size + 1;  // a damaged record
  EXPECT_EQ(ShowSongRecord(r, context)[4].value, "0");

  // No bit rate: the first four rows stay empty.
  r.bit_rate = 0;
  rows = ShowSongRecord(r, context);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rows[i].value, "") << i;
  EXPECT_EQ(rows[5].value, "3,600,000");

  // Out-of-range indexes from a damaged record show nothing rather than reading past a table.
  r.bit_rate = 64;
  r.sample_rate_index = 3;
  r.channel_mode = 4;
  rows = ShowSongRecord(r, context);
  EXPECT_EQ(rows[2].value, "");
  EXPECT_EQ(rows[3].value, "");
}

}  // namespace
}  // namespace songmanager
