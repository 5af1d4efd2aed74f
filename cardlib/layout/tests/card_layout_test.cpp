/*
 * Pins down the byte layout of the card's directory structures: header block, song index entries,
 * animation entries and the addresses where they lie. Expected positions are written as plain
 * numbers, so a changed constant in the library cannot move the expectation along with it.
 * Encoders are checked byte by byte first, and decoders then by feeding them encoded data. The
 * last test covers the area arithmetic at the exact edges of a small card.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cardlib/layout/card_layout.hpp"
#include "platform/byte_order.hpp"

namespace cardlib {
namespace {

using zolaria::LoadLe32;

GenerationId SampleGenerationId() {
  GenerationId id;
  // Sixteen different values, so that a shifted or reordered identifier shows up in a comparison.
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0xA0 + i);
  return id;
}

TEST(HeaderBlockTest, BytesAreExact) {
  const auto b = EncodeHeaderBlock(SampleGenerationId(), 3);
  // Starts from zeros and sets just the two counts, the tag and the identifier; comparing the
  // whole block also proves that the encoder leaves every other byte zero.
  HeaderBlockBytes expected{};
  expected[4] = 3;
  expected[10] = 3;
  std::memcpy(&expected[64], "20020000", 8);
  for (size_t i = 0; i < 16; ++i) expected[72 + i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(b, expected);
}

TEST(HeaderBlockTest, InitialBlockHasNoSongsAndCountKeepsLowEightBits) {
  const auto initial = EncodeInitialHeaderBlock(SampleGenerationId());
  EXPECT_EQ(initial[4], 0);
  EXPECT_EQ(initial[10], 0);
  EXPECT_EQ(std::memcmp(&initial[64], "20020000", 8), 0);
  // 0x140 is 320, and its low eight bits are 0x40. Byte 5 stays 0, which shows that the ninth bit
  // is dropped and not carried into the next byte.
  const auto wide = EncodeHeaderBlock(SampleGenerationId(), 0x140);
  EXPECT_EQ(wide[4], 0x40);
  EXPECT_EQ(wide[10], 0x40);
  EXPECT_EQ(wide[5], 0);
}

TEST(HeaderBlockTest, DecodeTellsFormattedFromNot) {
  const HeaderBlock h = DecodeHeaderBlock(EncodeHeaderBlock(SampleGenerationId(), 7));
  EXPECT_TRUE(h.formatted);
  EXPECT_EQ(h.song_count, 7);
  EXPECT_EQ(h.song_count_again, 7);
  EXPECT_EQ(h.generation_id, SampleGenerationId());

  HeaderBlockBytes blank{};
  EXPECT_FALSE(DecodeHeaderBlock(blank).formatted);
  auto near = EncodeHeaderBlock(SampleGenerationId(), 1);
  // Differs from the valid tag in its last character only, so a decoder that compared fewer than
  // eight bytes would fail here.
  near[71] = '1';  // "20020001"
  // Unequal counts show that the decoder reads each from its own byte, and that it fills in the
  // fields even when the card is not formatted.
  near[10] = 9;
  const HeaderBlock n = DecodeHeaderBlock(near);
  EXPECT_FALSE(n.formatted);
  EXPECT_EQ(n.format_tag[7], '1');
  EXPECT_EQ(n.song_count, 1);
  EXPECT_EQ(n.song_count_again, 9);
}

// Each text must be at most 30 bytes, since it is copied without a check and a longer one would
// run into the next tag field. Shorter texts are padded by the zeros of the fresh record. The file
// size and offset give a song of exactly 1,000,000 bytes.
SongRecord RecordWithTags(const std::string& title, const std::string& artist, const std::string& album) {
  SongRecord r{};
  std::memcpy(r.tag_block, "TAG", 3);
  std::memcpy(&r.tag_block[kTagTitle], title.data(), title.size());
  std::memcpy(&r.tag_block[kTagArtist], artist.data(), artist.size());
  std::memcpy(&r.tag_block[kTagAlbum], album.data(), album.size());
  std::memcpy(&r.tag_block[kTagYear], "2002", 4);
  r.file_size = 1'001'000;
  r.audio_offset = 1000;
  r.play_time_ms = 245'123;
  return r;
}

TEST(SongIndexEntryTest, EntryFromRecordCopiesTagsAndClearsLowStartBits) {
  const std::string title30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";  // 30 characters, no room for a NUL
  ASSERT_EQ(title30.size(), 30u);
  SongRecord r = RecordWithTags(title30, "Artist", "Album \xE9t\xE9");
  // 0x4321 becomes 0x4300: the low eight bits are cleared, which is not the same as rounding down
  // to 512 (that would give 0x4200).
  const SongIndexEntry e = MakeSongIndexEntry(r, 0x4321);
  EXPECT_EQ(e.start, 0x4300u);
  EXPECT_EQ(e.length, 1'000'000u);
  EXPECT_EQ(e.play_time_ms, 245'123u);

  const auto b = EncodeSongIndexEntry(e);
  EXPECT_EQ(LoadLe32(b, 0), 0x4300u);
  EXPECT_EQ(LoadLe32(b, 4), 1'000'000u);
  // Read with an explicit length of 30, because the title field itself holds no NUL.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[8]), 30), title30);
  EXPECT_EQ(b[38], 0);  // the two zero bytes that end an unterminated title
  EXPECT_EQ(b[39], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[40]), "Artist");
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[72]), "Album \xE9t\xE9");
  // The album's 30 bytes end at 101, so these two zeros end it as bytes 38 and 39 end the title.
  EXPECT_EQ(b[102], 0);
  EXPECT_EQ(b[103], 0);
  EXPECT_EQ(LoadLe32(b, 104), 245'123u);
  for (size_t i = 108; i < 128; ++i) EXPECT_EQ(b[i], 0) << i;

  const SongIndexEntry back = DecodeSongIndexEntry(b);
  EXPECT_EQ(back.start, e.start);
  EXPECT_EQ(back.length, e.length);
  EXPECT_EQ(back.title, e.title);
  EXPECT_EQ(back.artist, e.artist);
  EXPECT_EQ(back.album, e.album);
  EXPECT_EQ(back.play_time_ms, e.play_time_ms);
}

TEST(SongIndexEntryTest, TextIsCopiedByteForByte) {
  // Whatever the tag held beyond a NUL still reaches the card.
  SongRecord r = RecordWithTags(std::string("Hi\0junk", 7), "", "");
  // The test string is built with a length of 7, as otherwise it would stop at its embedded NUL
  // and the bytes after it would go untested.
  const auto b = EncodeSongIndexEntry(MakeSongIndexEntry(r, 0x4200));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[8]), 7), std::string("Hi\0junk", 7));
  // With the flag set, the 4 substitute header bytes count towards the length in the index:
  // 1,000,000 + 4.
  r.low_sampling = 1;
  r.substitute_header_length = 4;
  EXPECT_EQ(MakeSongIndexEntry(r, 0x4200).length, 1'000'004u);
}

TEST(AnimationEntryTest, PatternNeedsAFull128Bytes) {
  std::vector<uint8_t> pattern(200);
  // Byte i holds i + 3, so the first byte makes the frame count 3. Of the 200 bytes, the first 128
  // are taken.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i + 3);
  const auto entry = AnimationEntryFromPattern(pattern);
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(std::equal(entry->begin(), entry->end(), pattern.begin()));
  EXPECT_EQ(AnimationFrameCount(*entry), 3);
  // One byte short is refused outright, not padded.
  EXPECT_FALSE(AnimationEntryFromPattern(std::span(pattern).first(127)).has_value());
}

TEST(AnimationEntryTest, NoCharacterMeansNoFrames) {
  AnimationEntry entry;
  entry.fill(9);
  SetNoCharacter(entry);
  EXPECT_EQ(AnimationFrameCount(entry), 0);
  EXPECT_EQ(entry[1], 9);  // the rest is not significant and left alone
}

TEST(CardAreasTest, AddressesAndSmallestCard) {
  EXPECT_EQ(SongIndexEntryAddress(0), 0x200u);
  // The 64 index entries of 128 bytes run from 0x200 to 0x2200, where the animation entries begin;
  // 64 of those end at 0x4200, the start of song data.
  EXPECT_EQ(SongIndexEntryAddress(63), 0x200u + 63 * 128);
  EXPECT_EQ(AnimationEntryAddress(1), 0x2280u);
  EXPECT_EQ(AnimationEntryAddress(63) + 128, 0x4200u);

  EXPECT_FALSE(CardCapacityUsable(0x41FF));
  EXPECT_EQ(SongDataAreaSize(0x41FF), 0u);
  // A card of exactly 0x4200 bytes: usable, but no block of any song fits.
  EXPECT_TRUE(CardCapacityUsable(0x4200));
  EXPECT_EQ(SongDataAreaSize(0x4200), 0u);
  // An empty block may sit exactly at the card's end, so the end bound is inclusive.
  EXPECT_TRUE(BlockInSongDataArea(0x4200, 0, 0x4200));
  EXPECT_FALSE(BlockInSongDataArea(0x4200, 512, 0x4200));

  EXPECT_TRUE(BlockInSongDataArea(0x4200, 0x400, 0x4600));
  EXPECT_FALSE(BlockInSongDataArea(0x4000, 0x200, 0x4600));   // inside the directory
  EXPECT_FALSE(BlockInSongDataArea(0x4400, 0x400, 0x4600));   // runs past the end
  // Start plus size wraps to 0x200 in 32 bits, which would pass a plain comparison with the
  // capacity.
  EXPECT_FALSE(BlockInSongDataArea(0xFFFFFE00, 0x400, 0x4600));
}

}  // namespace
}  // namespace cardlib
