/*
 * Runs the trimming and parsing of a 128-byte tag block on records built in memory, with and
 * without the leading TAG mark. Both rewrite the block in place, so the tests compare whole byte
 * ranges with explicit NULs; a C-string comparison would stop at the first NUL and miss what lies
 * behind it. Parsing may also lower the record's data size, so each record starts with a known
 * 5000.
 */
#include "songmanager/analysis/tag_block.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace songmanager {
namespace {

using cardlib::SongRecord;

std::string Bytes(std::span<const uint8_t> s) { return std::string(s.begin(), s.end()); }

TEST(TrimTagFieldTest, OnlyTrailingSpacesAtTheFieldsEndBecomeNul) {
  struct Case {
    // Both strings of a case have the same length, since a trim overwrites bytes and never
    // shortens the field.
    std::string before, after;
  };
  const std::string nul(1, '\0');
  const Case cases[] = {
      {"Song" + std::string(26, ' '), "Song" + std::string(26, '\0')},
      // Spaces after a NUL still end the field: they go, the NUL stays.
      {"Song" + nul + std::string(25, ' '), "Song" + std::string(26, '\0')},
      // The last byte is not a space: nothing changes, spaces before NUL padding included.
      {"Song  " + std::string(24, '\0'), "Song  " + std::string(24, '\0')},
      {"A B C" + std::string(25, 'x'), "A B C" + std::string(25, 'x')},
      {"  two words  ", "  two words" + std::string(2, '\0')},
      {std::string(30, ' '), std::string(30, '\0')},
      {"    ", std::string(4, '\0')},
      {"1999", "1999"},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string field = c.before;
    TrimTagField({reinterpret_cast<uint8_t*>(field.data()), field.size()});
    EXPECT_EQ(field, c.after) << '"' << c.before << '"';
  }
}

TEST(TrimTagFieldTest, NeverTouchesBytesOutsideTheField) {
  std::string block = "xx" + std::string(4, ' ') + "yy";
  TrimTagField({reinterpret_cast<uint8_t*>(block.data()) + 2, 4});
  EXPECT_EQ(block, "xx" + std::string(4, '\0') + "yy");
}

SongRecord WithTag(const std::string& block128) {
  SongRecord r{};
  // Copies 128 bytes whatever the string's length, so callers must build a full block first.
  std::memcpy(r.tag_block, block128.data(), 128);
  r.data_size = 5000;
  return r;
}

TEST(ParseTagBlockTest, MissingTagEmptiesTheTextsAndNamesNoGenre) {
  std::string block(128, 'z');
  block.replace(0, 3, "TAX");
  SongRecord r = WithTag(block);
  EXPECT_EQ(ParseTagBlock(r, true), 0);
  EXPECT_EQ(Bytes({r.tag_block, 3}), "TAX");
  EXPECT_EQ(Bytes({r.tag_block + 3, 94}), std::string(94, '\0'));
  // The message has 25 characters; with its NUL it fills bytes 97 to 122, which leaves 123 to 126
  // of the comment as they were.
  EXPECT_EQ(Bytes({r.tag_block + 97, 26}), std::string("No ID3Tag or ID3Tag Error") + '\0');
  EXPECT_EQ(Bytes({r.tag_block + 123, 4}), "zzzz");  // the comment's last four bytes stay
  EXPECT_EQ(r.tag_block[127], 255);
  EXPECT_EQ(r.data_size, 5000u);
}

TEST(ParseTagBlockTest, PresentTagIsTrimmedAndLeavesTheDataSizeForWatchSongs) {
  std::string block = "TAG";
  block += "Title" + std::string(25, ' ');
  block += "Artist" + std::string(24, ' ');
  block += "Album" + std::string(25, '\0');
  block += "98  ";
  // 8 characters, 21 NULs and one space make the 30 bytes of the comment, with the space in the
  // last byte.
  block += "Comment " + std::string(21, '\0') + " ";
  block += '\x11';
  ASSERT_EQ(block.size(), 128u);

  SongRecord pc = WithTag(block);
  EXPECT_EQ(ParseTagBlock(pc, true), 1);
  // With true, the 128 tag bytes come off the data size: 5000 becomes 4872.
  EXPECT_EQ(pc.data_size, 5000u - 128);
  EXPECT_EQ(TagText(pc, cardlib::kTagTitle, 30), "Title");
  EXPECT_EQ(Bytes({pc.tag_block + 3, 30}), "Title" + std::string(25, '\0'));
  EXPECT_EQ(Bytes({pc.tag_block + 33, 30}), "Artist" + std::string(24, '\0'));
  EXPECT_EQ(Bytes({pc.tag_block + 93, 4}), std::string("98") + std::string(2, '\0'));
  // The comment's last byte was a space: it goes, and the NULs before it stop the trim.
  EXPECT_EQ(Bytes({pc.tag_block + 97, 30}), "Comment " + std::string(22, '\0'));
  EXPECT_EQ(pc.tag_block[127], 0x11);

  SongRecord watch = WithTag(block);
  EXPECT_EQ(ParseTagBlock(watch, false), 1);
  EXPECT_EQ(watch.data_size, 5000u);
  EXPECT_EQ(0, std::memcmp(watch.tag_block, pc.tag_block, 128));

  // A tag overlapping the audio never wraps the data size round.
  SongRecord tiny = WithTag(block);
  tiny.data_size = 60;
  ParseTagBlock(tiny, true);
  // 60 - 128 in unsigned arithmetic would be 4294967228, so the result has to stop at zero.
  EXPECT_EQ(tiny.data_size, 0u);
}

TEST(ParseTagBlockTest, StampedCommentKeepsTheRestOfTheField) {
  SongRecord r{};
  std::memset(r.tag_block + cardlib::kTagComment, 'c', 30);
  StampComment(r, kHeaderErrorText);
  EXPECT_EQ(TagText(r, cardlib::kTagComment, 30), "Header Error");
  // The text takes 12 bytes and its NUL one more, so 17 of the 30 stay.
  EXPECT_EQ(Bytes({r.tag_block + cardlib::kTagComment + 13, 17}), std::string(17, 'c'));
}

}  // namespace
}  // namespace songmanager
