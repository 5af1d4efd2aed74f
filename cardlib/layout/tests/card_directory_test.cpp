/*
 * Checks how a card directory image is read into a header and a list of songs. Each test starts
 * from a zeroed image, writes a header and entries with the fixture's helpers, sometimes
 * overwrites single bytes, and then reads the image against a chosen card capacity. The capacity
 * matters because it decides which songs are reported as lying in the song data area.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "cardlib/layout/card_directory.hpp"

namespace cardlib {
namespace {

class CardDirectoryTest : public ::testing::Test {
 protected:
  CardDirectoryTest() : directory(kDirectorySize, 0) {}

  // Replaces the whole header block, so a test that alters single header bytes must do so after
  // this call.
  void PutHeader(uint32_t count) {
    GenerationId id{};
    id[0] = 0x5A;
    const auto h = EncodeHeaderBlock(id, count);
    std::copy(h.begin(), h.end(), directory.begin());
  }
  void PutSong(uint32_t k, uint32_t start, uint32_t length, uint8_t frames) {
    SongIndexEntry e;
    e.start = start;
    e.length = length;
    e.title[0] = static_cast<uint8_t>('A' + k % 26);
    const auto b = EncodeSongIndexEntry(e);
    std::copy(b.begin(), b.end(), directory.begin() + SongIndexEntryAddress(k));
    // The first byte of an animation entry is its frame count; the other bytes stay zero.
    directory[AnimationEntryAddress(k)] = frames;
  }
  CardDirectory Read(uint64_t capacity) {
    return ReadCardDirectory(std::span<const uint8_t, kDirectorySize>(directory.data(), kDirectorySize), capacity);
  }
  std::vector<uint8_t> directory;
};

TEST_F(CardDirectoryTest, ListsTheCountedSongsOnly) {
  PutHeader(2);
  PutSong(0, 0x4200, 1000, 3);
  // The first song's 1000 bytes fill a block of 1024 (0x400), so the next one starts at 0x4600.
  PutSong(1, 0x4600, 512, 0);
  PutSong(2, 0x4800, 100, 5);  // stale entry beyond the count
  const CardDirectory d = Read(1 << 20);
  EXPECT_TRUE(d.header.formatted);
  EXPECT_FALSE(d.count_above_maximum);
  EXPECT_FALSE(d.counts_differ);
  ASSERT_EQ(d.songs.size(), 2u);
  EXPECT_EQ(d.songs[0].entry.start, 0x4200u);
  EXPECT_EQ(d.songs[0].entry.length, 1000u);
  EXPECT_EQ(d.songs[0].entry.title[0], 'A');
  EXPECT_EQ(d.songs[0].frames, 3);
  EXPECT_EQ(d.songs[1].entry.start, 0x4600u);
  EXPECT_EQ(d.songs[1].frames, 0);
  EXPECT_TRUE(d.songs[0].in_song_data_area);
  EXPECT_TRUE(d.songs[1].in_song_data_area);
}

TEST_F(CardDirectoryTest, UnformattedCardHasNoSongs) {
  PutHeader(2);
  PutSong(0, 0x4200, 1000, 3);
  // Byte 64 is the first character of the format tag. The count of 2 is still there, but without
  // the tag it must not be used.
  directory[64] = 'X';
  const CardDirectory d = Read(1 << 20);
  EXPECT_FALSE(d.header.formatted);
  EXPECT_TRUE(d.songs.empty());
}

TEST_F(CardDirectoryTest, DamagedDirectoryIsDescribedNotTrusted) {
  PutHeader(200);
  // Byte 10 holds the second copy of the count, so the header now says 200 in one place and 7 in
  // the other. The list still stops at 64 entries.
  directory[10] = 7;
  PutSong(0, 0x4200, 0x400, 1);     // fits a card of 0x4600
  PutSong(1, 0x4400, 0x400, 1);     // runs past the end
  PutSong(2, 0x0200, 16, 1);        // inside the directory
  // In 32 bits this start plus length would wrap round to 0x100 and look as if it fitted.
  PutSong(63, 0xFFFFFF00, 0x200, 15);
  const CardDirectory d = Read(0x4600);
  EXPECT_TRUE(d.count_above_maximum);
  EXPECT_TRUE(d.counts_differ);
  ASSERT_EQ(d.songs.size(), 64u);
  EXPECT_TRUE(d.songs[0].in_song_data_area);
  EXPECT_FALSE(d.songs[1].in_song_data_area);
  EXPECT_FALSE(d.songs[2].in_song_data_area);
  EXPECT_FALSE(d.songs[63].in_song_data_area);
  EXPECT_EQ(d.songs[63].frames, 15);
}

TEST_F(CardDirectoryTest, SmallestCardHasRoomForNoSongData) {
  PutHeader(1);
  // With the card ending where song data begins, even one byte is too long, yet the song is still
  // listed.
  PutSong(0, 0x4200, 1, 0);
  const CardDirectory d = Read(kSongDataAddress);
  ASSERT_EQ(d.songs.size(), 1u);
  EXPECT_FALSE(d.songs[0].in_song_data_area);
}

}  // namespace
}  // namespace cardlib
