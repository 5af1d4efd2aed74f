/*
 * Exercises the overlap search on directories built in memory, and the image reader on ordinary
 * files, special files and a loop device where one is readable. DirectoryOf and Pairs turn number
 * pairs into a directory and the result back into pairs, so that the cases fit in a table. The
 * fixture writes images with a valid header block into a temporary folder.
 */
#include "cardlib/image/card_image_reader.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "cardlib/layout/card_layout.hpp"
#include "testing/temp_folder.hpp"

namespace {

using zolaria::testing::TempFolder;

// FindOverlappingSongs reads nothing but each song's start and length, so the other song fields
// keep their defaults.
cardlib::CardDirectory DirectoryOf(const std::vector<std::pair<uint32_t, uint32_t>>& songs) {
  cardlib::CardDirectory d;
  d.header.formatted = true;
  for (const auto& [start, length] : songs) {
    cardlib::DirectorySong song;
    song.entry.start = start;
    song.entry.length = length;
    d.songs.push_back(song);
  }
  return d;
}

std::vector<std::pair<size_t, size_t>> Pairs(const std::vector<cardlib::SongOverlap>& overlaps) {
  std::vector<std::pair<size_t, size_t>> pairs;
  for (const auto& o : overlaps) pairs.emplace_back(o.song, o.other);
  return pairs;
}

TEST(FindOverlappingSongsTest, NamesEveryPairSharingBytes) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> songs;  // start, length
    std::vector<std::pair<size_t, size_t>> overlaps;   // later song, earlier song
  };
  // With one byte shared, the first song ends at 0x4200 + 0x201 = 0x4401, one past the second's
  // start. With three on one spot, songs 1 and 2 both lie within song 0, but song 2 ends at
  // 0x4210, before song 1 starts at 0x4300, so {2, 1} is not expected.
  const Case cases[] = {
      {"back to back", {{0x4200, 0x200}, {0x4400, 0x200}}, {}},
      {"one byte shared", {{0x4200, 0x201}, {0x4400, 0x200}}, {{1, 0}}},
      {"listed out of card order", {{0x4400, 0x200}, {0x4200, 0x201}}, {{1, 0}}},
      {"same start", {{0x4200, 10}, {0x4200, 10}}, {{1, 0}}},
      {"one inside another, third apart", {{0x4200, 0x1000}, {0x9000, 5}, {0x4400, 0x10}}, {{2, 0}}},
      {"empty songs take no space", {{0x4200, 0}, {0x4200, 0x200}, {0x4300, 0}}, {}},
      {"three on one spot", {{0x4200, 0x400}, {0x4300, 0x10}, {0x4200, 0x10}}, {{1, 0}, {2, 0}}},
      {"end past 4 GiB does not wrap", {{0xFFFFFF00, 0x200}, {0x4200, 0x200}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pairs(cardlib::FindOverlappingSongs(DirectoryOf(c.songs))), c.overlaps) << c.what;
  }
}

class ReadOnlyCardImageTest : public ::testing::Test {
 protected:
  // The size has to be at least the 512 bytes of a header block, or the copy below would run past
  // the vector. Bytes after the header stay zero.
  std::string Image(const std::string& name, size_t size, uint32_t songs) {
    std::vector<uint8_t> bytes(size, 0);
    const auto header = cardlib::EncodeHeaderBlock(cardlib::GenerationId{}, songs);
    std::copy(header.begin(), header.end(), bytes.begin());
    const std::string path = dir / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  TempFolder dir;
};

TEST_F(ReadOnlyCardImageTest, ReadsTheDirectoryOfAnImage) {
  const auto path = Image("card.img", 1 << 20, 0);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);  // read-only is enough
  cardlib::ReadOnlyCardImage image(path);
  ASSERT_TRUE(image.is_open()) << image.error();
  EXPECT_EQ(image.size(), 1u << 20);
  const auto d = image.ReadDirectory();
  ASSERT_TRUE(d) << image.error();
  EXPECT_TRUE(d->header.formatted);
  EXPECT_TRUE(d->songs.empty());
  std::array<uint8_t, 8> tag{};
  ASSERT_TRUE(image.ReadAt(cardlib::kHeaderFormatTagOffset, tag));
  EXPECT_EQ(tag, cardlib::kFormatTag);
  // Only 4 of the 8 bytes asked for lie inside the image, so the read must fail as a whole.
  EXPECT_FALSE(image.ReadAt((1 << 20) - 4, tag));
  EXPECT_NE(image.error().find(path), std::string::npos) << image.error();
}

TEST_F(ReadOnlyCardImageTest, RefusesWhatIsNoCardAtOnce) {
  // One byte short of 0x4200 = 16896: the file still opens, and it is the directory read that
  // refuses it.
  const auto short_image = Image("short.img", cardlib::kDirectorySize - 1, 0);
  // Nothing ever writes to this FIFO, so a blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::string path;
    bool opens;
    std::string says;
  };
  const Case cases[] = {
      {short_image, true, short_image + " holds 16895 bytes; a card needs at least 16896"},
      {dir / "fifo", false, (dir / "fifo") + " is a FIFO, not a card image"},
      {dir / "folder", false, (dir / "folder") + " is a folder, not a card image"},
      {"/dev/zero", false, "/dev/zero is a character device, not a card image"},
      {dir / "missing.img", false, "cannot open " + (dir / "missing.img") + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    cardlib::ReadOnlyCardImage image(c.path);
    EXPECT_EQ(image.is_open(), c.opens) << c.path;
    // On a file that did not open, this call leaves the constructor's error in place, so one text
    // check serves both kinds of case.
    EXPECT_FALSE(image.ReadDirectory()) << c.path;
    // Only the beginning is compared, since the message for a short image goes on to name the
    // areas a card needs.
    EXPECT_EQ(image.error().substr(0, c.says.size()), c.says);
  }
}

// A card in a card reader is a block device; its size shows only by seeking to its end.
TEST_F(ReadOnlyCardImageTest, TakesABlockDevice) {
  if (::access("/dev/loop0", R_OK) != 0) GTEST_SKIP() << "no readable block device here";
  cardlib::ReadOnlyCardImage image("/dev/loop0");
  EXPECT_TRUE(image.is_open()) << image.error();
  // The device's contents are unknown, so the directory is checked only when the device is too
  // small to hold one, as a loop device with nothing attached is.
  if (image.size() < cardlib::kDirectorySize) {
    EXPECT_FALSE(image.ReadDirectory());
    EXPECT_NE(image.error().find("/dev/loop0 holds " + std::to_string(image.size()) + " bytes"), std::string::npos)
        << image.error();
  }
}

TEST_F(ReadOnlyCardImageTest, RefusesMoreThanACardCanHold) {
  const std::string path = dir / "huge.img";
  std::ofstream(path, std::ios::binary).put('\0');
  // 2^32 + 512 = 4294967808 bytes, 512 past the limit.
  std::filesystem::resize_file(path, cardlib::kMaxCardImageSize + 512);  // sparse: no disk used
  cardlib::ReadOnlyCardImage image(path);
  EXPECT_FALSE(image.is_open());
  EXPECT_EQ(image.error(), path + " holds 4294967808 bytes, more than a card image can hold (at most 4294967296 bytes)");
}

}  // namespace
