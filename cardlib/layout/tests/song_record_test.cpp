/*
 * Tests the song record's two byte forms, the sizes derived from a record and the card block built
 * from it. The record tests compare against literal offsets and re-encode what was decoded to
 * catch lost bytes. A table of sizes, including damaged records, is run through both the length
 * functions and the block plan, so the two cannot drift apart. The block tests then use a
 * synthetic file of about 1 MB to check where header, audio and filler end up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "cardlib/layout/song_block.hpp"
#include "cardlib/layout/song_record.hpp"
#include "platform/byte_order.hpp"

namespace cardlib {
namespace {

using zolaria::LoadLe32;

// A record with every field distinct, so a field landing at the wrong offset shows.
SongRecord SampleRecord() {
  // Zeroing first gives the unused path bytes a known value, so comparisons of whole encoded
  // records are repeatable.
  SongRecord r{};
  for (size_t i = 0; i < kTagBlockSize; ++i) r.tag_block[i] = static_cast<uint8_t>(i + 1);
  std::strcpy(r.source_path, "/music/a song.mp3");
  r.file_size = 0x11223344;
  r.data_size = 0x01020304;
  r.audio_offset = 0x000003E8;
  r.play_time_ms = 0x0A0B0C0D;
  r.bit_rate = 128;
  r.sample_rate_index = 2;
  r.channel_mode = 3;
  r.file_time = 0x5F000000;
  r.low_sampling = 1;
  r.substitute_header_length = 4;
  for (size_t i = 0; i < kSubstituteHeaderSize; ++i) r.substitute_header[i] = static_cast<uint8_t>(0xF0 + i);
  r.character.chosen = 1;
  std::strcpy(r.character.path, "/chars/dancer.chr");
  r.allocation_link = 0xCAFEF00D;
  return r;
}

TEST(SongRecordTest, EncodesEveryFieldAtItsOffset) {
  const SongRecord r = SampleRecord();
  const auto b = EncodeSongRecord(r);
  EXPECT_EQ(std::memcmp(&b[0], r.tag_block, 128), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[128]), "/music/a song.mp3");
  // The offsets are spelled out here and not taken from the header's constants, so the test holds
  // the file format fixed even if those constants change.
  const std::pair<size_t, uint32_t> fields[] = {
      {388, 0x11223344}, {392, 0x01020304}, {396, 1000}, {400, 0x0A0B0C0D}, {404, 128}, {408, 2},
      {412, 3},          {416, 0x5F000000}, {420, 1},    {424, 4},          {728, 0xCAFEF00D}};
  for (const auto& [at, value] : fields) EXPECT_EQ(LoadLe32(b, at), value) << "offset " << at;
  EXPECT_EQ(b[388], 0x44);  // little-endian, low byte first
  EXPECT_EQ(b[428], 0xF0);
  EXPECT_EQ(b[459], static_cast<uint8_t>(0xF0 + 31));
  EXPECT_EQ(b[460], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(&b[461]), "/chars/dancer.chr");

  const SongRecord back = DecodeSongRecord(b);
  // The encoder's output has been checked above, so encoding the decoded record again covers the
  // decoder's fields in one comparison.
  EXPECT_EQ(EncodeSongRecord(back), b);
}

TEST(SongRecordTest, DecodingTerminatesUnterminatedPaths) {
  std::array<uint8_t, kSongRecordSize> b;
  // Leaves no NUL anywhere in the record; without the forced terminator, strlen would read on past
  // both paths.
  b.fill('x');
  const SongRecord r = DecodeSongRecord(b);
  EXPECT_EQ(std::strlen(r.source_path), kPathSize - 1);
  // The path array is one byte smaller than the selection because of the flag, and its last byte
  // becomes the NUL: 268 - 2 = 266 characters.
  EXPECT_EQ(std::strlen(r.character.path), kCharacterSelectionSize - 2);
  EXPECT_EQ(r.file_size, 0x78787878u);
}

TEST(SongRecordTest, OlderRecordIsTakenOverWithoutLowSampling) {
  std::array<uint8_t, kOlderSongRecordSize> older{};
  // The values count up from 7 and wrap after 255, giving most neighbouring fields different
  // contents.
  std::iota(older.begin(), older.begin() + 420, uint8_t{7});  // bytes 0-419: same as the current form
  older[128] = '/';                                          // keep a short path
  older[129] = 'p';
  // Clears the path up to and including its last byte, 387. Decoding forces that byte to 0, so a
  // non-zero value there would make the byte comparisons below fail.
  std::fill(older.begin() + 130, older.begin() + 388, uint8_t{0});
  older[420] = 1;  // character selection flag
  std::strcpy(reinterpret_cast<char*>(&older[421]), "/chars/cat.chr");
  zolaria::StoreLe32(older, 688, 0x01020304);

  const SongRecord r = DecodeOlderSongRecord(older);
  EXPECT_EQ(r.low_sampling, 0u);
  EXPECT_EQ(r.substitute_header_length, 0u);
  EXPECT_EQ(r.character.chosen, 1);
  EXPECT_STREQ(r.character.path, "/chars/cat.chr");
  EXPECT_EQ(r.allocation_link, 0x01020304u);
  const auto current = EncodeSongRecord(r);
  // The shared 420 bytes must come through the change of form untouched, while the selection moves
  // from 420 to 460.
  EXPECT_TRUE(std::equal(older.begin(), older.begin() + 420, current.begin()));
  EXPECT_EQ(LoadLe32(current, 420), 0u);
  EXPECT_EQ(current[460], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(&current[461]), "/chars/cat.chr");
  // Going back to the older form loses nothing here, because the fields it drops were never set.
  EXPECT_EQ(EncodeOlderSongRecord(r), older);
}

// One row: the four record fields that sizes depend on, then the expected length and block length.
// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores.
struct LengthCase {
  const char* name;
  uint32_t file_size, audio_offset, low_sampling, substitute_header_length;
  uint32_t length, block_length;
};

// In the third row 1124 - 100 leaves 1024 file bytes, exactly two units; 4 header bytes make 1028
// and push the block to 1536. In the row with header length 1000, the length is cut to 32, so 512
// + 32 = 544. In the last row 0xFFFFFF04 still fits 32 bits, but rounding it up reaches 2^32, so
// the block length is capped.
const LengthCase kLengthCases[] = {
    {"Mpeg1WithId3v2", 1'001'000, 1000, 0, 4, 1'000'000, 1'000'448},
    {"Mpeg2WithSubstituteHeader", 1'001'000, 1000, 1, 4, 1'000'004, 1'000'448},
    // File bytes an exact multiple of 512: the substitute header needs one more unit.
    {"Mpeg2ExactMultipleGrowsOneUnit", 1024 + 100, 100, 1, 4, 1028, 1536},
    {"Mpeg1ExactMultiple", 1024, 0, 0, 0, 1024, 1024},
    {"LowSamplingFlagAnyNonZero", 600, 0, 0x80000000, 4, 604, 1024},
    {"HeaderLengthIgnoredWithoutFlag", 600, 0, 0, 0xFFFFFFFF, 600, 1024},
    {"EmptyFile", 0, 0, 0, 0, 0, 0},
    // Damaged records: never a length the block cannot hold or a read past the record.
    {"AudioOffsetPastEnd", 100, 200, 0, 0, 0, 0},
    {"HeaderLengthBeyondRecord", 512, 0, 1, 1000, 544, 1024},
    {"TooLongForAnyCard", 0xFFFFFF00, 0, 1, 4, 0xFFFFFF04, 0xFFFFFFFF},
};

class SongLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(SongLengthTest, LengthAndBlock) {
  const auto& c = GetParam();
  // Everything the sizes do not depend on stays zero.
  SongRecord r{};
  r.file_size = c.file_size;
  r.audio_offset = c.audio_offset;
  r.low_sampling = c.low_sampling;
  r.substitute_header_length = c.substitute_header_length;
  EXPECT_EQ(SongLength(r), c.length);
  EXPECT_EQ(SongBlockLength(r), c.block_length);
  const SongBlockContents plan = PlanSongBlock(r);
  EXPECT_EQ(plan.length, c.length);
  EXPECT_EQ(plan.block_length, c.block_length);
  // Adding in 64 bits keeps a wrapped sum from matching by chance. This ties the parts that will
  // be copied to the length that is announced.
  EXPECT_EQ(plan.prefix_length + uint64_t{plan.file_byte_count}, c.length);
  EXPECT_LE(plan.prefix_length, kSubstituteHeaderSize);
}

INSTANTIATE_TEST_SUITE_P(Songs, SongLengthTest, ::testing::ValuesIn(kLengthCases),
                         [](const auto& p) { return std::string(p.param.name); });

class SongBlockTest : public ::testing::Test {
 protected:
  // A 1,001,000-byte file whose first 1000 bytes are an ID3v2 tag.
  SongBlockTest() : file(1'001'000) {
    // Multiplying by 7 alone would repeat every 256 bytes; the slowly growing second term breaks
    // that period, so audio copied from a wrong offset is noticed.
    for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 7 + i / 251);
    record.file_size = static_cast<uint32_t>(file.size());
    record.audio_offset = 1000;
    const uint8_t header[4] = {0xFF, 0xFB, 0x90, 0x64};
    std::memcpy(record.substitute_header, header, 4);
    record.substitute_header[4] = 0xEE;  // beyond the header length: never sent
    // The low-sampling flag is left at 0; tests that want the header sent must set it.
    record.substitute_header_length = 4;
  }
  std::vector<uint8_t> file;
  SongRecord record{};
};

TEST_F(SongBlockTest, Mpeg2BlockStartsWithSubstituteHeaderThenAudio) {
  record.low_sampling = 1;
  const SongBlockContents plan = PlanSongBlock(record);
  ASSERT_EQ(plan.prefix_length, 4u);
  // Comparing the whole span also shows that the 0xEE after the fourth header byte is left out.
  EXPECT_EQ(std::vector<uint8_t>(plan.prefix().begin(), plan.prefix().end()),
            (std::vector<uint8_t>{0xFF, 0xFB, 0x90, 0x64}));
  EXPECT_EQ(plan.file_offset, 1000u);
  EXPECT_EQ(plan.file_byte_count, 1'000'000u);

  const auto block = BuildSongBlock(plan, file);
  ASSERT_TRUE(block.has_value());
  ASSERT_EQ(block->size(), 1'000'448u);
  EXPECT_TRUE(std::equal(plan.prefix().begin(), plan.prefix().end(), block->begin()));
  // The audio starts right behind the 4 header bytes, with no padding between them.
  EXPECT_TRUE(std::equal(file.begin() + 1000, file.end(), block->begin() + 4));
  // The filler is 1,000,448 - 1,000,004 = 444 bytes.
  EXPECT_TRUE(std::all_of(block->begin() + 1'000'004, block->end(), [](uint8_t v) { return v == 0; }));
}

TEST_F(SongBlockTest, Mpeg1BlockIsTheAudioBytesUnchanged) {
  // The record still carries a header and its length, so this shows that the flag alone decides
  // whether they are used.
  record.low_sampling = 0;
  const SongBlockContents plan = PlanSongBlock(record);
  EXPECT_TRUE(plan.prefix().empty());
  const auto block = BuildSongBlock(plan, file);
  ASSERT_TRUE(block.has_value());
  // Without the 4 header bytes the block has the same size, as the filler grows from 444 to 448
  // bytes.
  ASSERT_EQ(block->size(), 1'000'448u);
  EXPECT_TRUE(std::equal(file.begin() + 1000, file.end(), block->begin()));
}

TEST_F(SongBlockTest, FileShorterThanRecordIsRefused) {
  // The record was filled in before the cut and still promises 1,001,000 bytes, one more than the
  // file now has. The plan reads only the record, so the mismatch comes to light when the block is
  // built.
  file.resize(file.size() - 1);
  EXPECT_FALSE(BuildSongBlock(PlanSongBlock(record), file).has_value());
}

}  // namespace
}  // namespace cardlib
