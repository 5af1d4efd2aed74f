#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cardlib/layout/card_layout.hpp"
#include "cli/tests/run_zolaria.hpp"

namespace {

using cli::testing::RunZolaria;
using cli::testing::TempFolder;

// A card image built through the layout's own encoders.
class CardImageBuilder {
 public:
  // Bytes that no call writes stay zero. The size has to cover the header and each entry written
  // later, since the copies do not check bounds.
  explicit CardImageBuilder(size_t size) : bytes_(size, 0) {}

  // Byte i of the ID is 0x11 * i for the first 16, which prints as 00112233 and so on up to ff.
  // The count is stored as given and not checked against the Song calls, so a test can state one
  // that is too small or too large.
  CardImageBuilder& Header(uint32_t count) {
    cardlib::GenerationId id;
    for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(0x10 * (i % 16) + i);
    const auto h = cardlib::EncodeHeaderBlock(id, count);
    std::copy(h.begin(), h.end(), bytes_.begin());
    return *this;
  }
  // k is the slot, counted from 0, while the command numbers songs from 1. Only the index entry
  // and the frame count are written, not the song's data, so start and file_size may point past
  // the end of the image.
  CardImageBuilder& Song(uint32_t k, uint32_t start, const std::string& title, const std::string& artist,
                         const std::string& album, uint32_t file_size, uint32_t play_time_ms, uint8_t frames) {
    cardlib::SongRecord r{};
    // At most 30 bytes are copied, so a text of full length has no terminating NUL and a reader
    // has to stop at the end of the field.
    std::memcpy(&r.tag_block[cardlib::kTagTitle], title.data(), std::min<size_t>(title.size(), 30));
    std::memcpy(&r.tag_block[cardlib::kTagArtist], artist.data(), std::min<size_t>(artist.size(), 30));
    std::memcpy(&r.tag_block[cardlib::kTagAlbum], album.data(), std::min<size_t>(album.size(), 30));
    r.file_size = file_size;
    r.play_time_ms = play_time_ms;
    const auto e = cardlib::EncodeSongIndexEntry(cardlib::MakeSongIndexEntry(r, start));
    std::copy(e.begin(), e.end(), bytes_.begin() + cardlib::SongIndexEntryAddress(k));
    bytes_[cardlib::AnimationEntryAddress(k)] = frames;
    return *this;
  }
  std::vector<uint8_t>& bytes() { return bytes_; }
  // The temporary stream closes the file at the end of its statement, so the image is complete
  // before the path is returned and a command opens it.
  std::string WriteTo(const std::string& path) const {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes_.data()),
                                                static_cast<std::streamsize>(bytes_.size()));
    return path;
  }

 private:
  std::vector<uint8_t> bytes_;
};

constexpr size_t kSmallCard = 1 << 20;
constexpr char kTitle30[] = "Thirty Characters Title Here!!";  // fills the field, no NUL
static_assert(sizeof kTitle30 - 1 == cardlib::kTagTextSize);

std::vector<uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class CardShowTest : public ::testing::Test {
 protected:
  std::string TwoSongCard() {
    CardImageBuilder card(kSmallCard);
    // The first song ends at 16896 + 1001000 = 1017896. Rounded up to a 512-byte block that is
    // 1018368 = 0xF8A00, where the second song starts. The single byte 0xE9 in the album has to
    // come out as the UTF-8 pair C3 A9.
    card.Header(2)
        .Song(0, 0x4200, kTitle30, "Artist", "Caf\xE9", 1'001'000, 245'123, 3)
        .Song(1, 0xF8A00, "Second", "", "", 2000, 59'999, 0)  // the block after the first song's
        .Song(2, 0x9000, "Stale", "", "", 10, 1, 1);  // beyond the count: not listed
    return card.WriteTo(dir / "two.img");
  }
  TempFolder dir;
};

TEST_F(CardShowTest, JsonShowsTheWatchesView) {
  const auto image = TwoSongCard();
  const auto run = RunZolaria({"card", "show", image, "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The whole output is compared, so a change in field order, spacing or the final newline fails
  // here.
  EXPECT_EQ(run.out,
            "{\"formatted\":true,\"format_tag\":\"20020000\",\"generation_id\":\"00112233445566778899aabbccddeeff\","
            "\"song_count\":2,\"songs\":["
            "{\"start\":16896,\"length\":1001000,\"title\":\"Thirty Characters Title Here!!\",\"artist\":\"Artist\","
            "\"album\":\"Caf\xC3\xA9\",\"play_time_ms\":245123,\"frames\":3},"
            "{\"start\":1018368,\"length\":2000,\"title\":\"Second\",\"artist\":\"\",\"album\":\"\","
            "\"play_time_ms\":59999,\"frames\":0}]}\n");
}

TEST_F(CardShowTest, TextHasOneLinePerSong) {
  const auto image = TwoSongCard();
  const auto run = RunZolaria({"card", "show", image});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("\"20020000\" (initialised)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("generation ID: 00112233445566778899aabbccddeeff"), std::string::npos);
  EXPECT_NE(run.out.find("songs: 2\n"), std::string::npos);
  // 245123 ms is 245 whole seconds, shown as 4:05. The 59999 ms of the second song give 0:59, so
  // part of a second is dropped and not rounded.
  EXPECT_NE(run.out.find("  1  0x00004200     1001000     4:05       3  Thirty Characters Title Here!! / Artist / "
                         "Caf\xC3\xA9\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  2  0x000f8a00        2000     0:59       0  Second /  / \n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Stale"), std::string::npos);
}

TEST_F(CardShowTest, UnformattedCardShowsNoSongs) {
  CardImageBuilder card(kSmallCard);
  card.Header(2).Song(0, 0x4200, "Old", "", "", 100, 1, 1);
  card.bytes()[71] = 0x01;  // "2002000\x01": not the tag
  const auto image = card.WriteTo(dir / "blank.img");

  auto run = RunZolaria({"card", "show", "--json", image});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // The control byte is shown as the text \x01, whose backslash JSON then doubles. Without the tag
  // the header's count of 2 is ignored, and song_count has to be 0.
  EXPECT_NE(run.out.find("\"formatted\":false,\"format_tag\":\"2002000\\\\x01\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"song_count\":0,\"songs\":[]"), std::string::npos) << run.out;

  run = RunZolaria({"card", "show", image});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("not initialised"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Old"), std::string::npos) << run.out;
}

TEST_F(CardShowTest, DamagedCountShowsAtMost64WithAWarning) {
  CardImageBuilder card(0x4200);  // the smallest card: every song lies outside its data area
  card.Header(200);
  // With 64 slots filled, a cut at 64 can be told from one that comes too early: S63 in slot 63 is
  // the last title and appears as song 64 in the warnings.
  for (uint32_t k = 0; k < 64; ++k) card.Song(k, 0x4200, "S" + std::to_string(k), "", "", 512, 1000, 1);
  const auto image = card.WriteTo(dir / "damaged.img");

  const auto run = RunZolaria({"card", "show", image, "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("\"song_count\":200"), std::string::npos);
  EXPECT_EQ(Count(run.out, "\"start\":"), 64u);
  EXPECT_NE(run.out.find("\"title\":\"S63\""), std::string::npos);
  EXPECT_NE(run.err.find("warning"), std::string::npos);
  EXPECT_NE(run.err.find("counts 200 songs, more than a card holds (64); showing the first 64"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("song 64 (start 0x00004200, length 512) lies outside the song data area"), std::string::npos)
      << run.err;
}

TEST_F(CardShowTest, ImageIsOnlyRead) {
  const auto image = TwoSongCard();
  const auto before = Slurp(image);
  // Without write permission, opening the image for writing fails for an ordinary user; the byte
  // comparison also covers a privileged one.
  ASSERT_EQ(::chmod(image.c_str(), 0444), 0);
  const auto run = RunZolaria({"card", "show", image});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Slurp(image), before);
}

TEST_F(CardShowTest, OverlappingSongsAreFlagged) {
  CardImageBuilder card(kSmallCard);
  // The songs take up 0x4200-0x45FF, 0x4600-0x47FF and 0x4400-0x46FF. The first two only touch, so
  // no warning may name them as a pair. The third shares 0x4400-0x45FF with the first and
  // 0x4600-0x46FF with the second.
  card.Header(3)
      .Song(0, 0x4200, "First", "", "", 0x400, 1, 0)
      .Song(1, 0x4600, "Apart", "", "", 0x200, 1, 0)
      .Song(2, 0x4400, "Over", "", "", 0x300, 1, 0);  // written over the end of the first
  const auto image = card.WriteTo(dir / "overlap.img");
  const auto run = RunZolaria({"card", "show", image});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "zolaria card show: warning: " + image +
                         ": song 3 (start 0x00004400, length 768) overlaps song 1 (start 0x00004200, length 1024); "
                         "the bytes they share hold at most one of them\n"
                         "zolaria card show: warning: " + image +
                         ": song 3 (start 0x00004400, length 768) overlaps song 2 (start 0x00004600, length 512); "
                         "the bytes they share hold at most one of them\n");
  EXPECT_NE(run.out.find("songs: 3\n"), std::string::npos) << run.out;
}

// Opening never waits and never reads more than a card can hold: a FIFO without a writer used
// to hang the command.
TEST_F(CardShowTest, RefusesWhatCannotBeACardAtOnce) {
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  struct Case {
    std::string image;
    std::string says;
  };
  // /dev/zero delivers bytes without end, so the kind of file has to be settled before its
  // contents are read.
  const Case cases[] = {
      {dir / "fifo", (dir / "fifo") + " is a FIFO, not a card image"},
      {dir / "folder", (dir / "folder") + " is a folder, not a card image"},
      {"/dev/zero", "/dev/zero is a character device, not a card image"},
  };
  for (const auto& c : cases) {
    const auto run = RunZolaria({"card", "show", c.image});
    EXPECT_EQ(run.exit_code, 1) << c.image;
    EXPECT_EQ(run.err, "zolaria card show: " + c.says + "\n");
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(CardShowTest, RefusesWhatIsNotACard) {
  // 0x41FF is 16895, one byte under the minimum. The header is a proper one, which leaves the size
  // as the reason to refuse.
  CardImageBuilder(0x41FF).Header(0).WriteTo(dir / "short.img");
  auto run = RunZolaria({"card", "show", dir / "short.img"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("holds 16895 bytes; a card needs at least 16896"), std::string::npos) << run.err;

  run = RunZolaria({"card", "show", dir / "missing.img"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("cannot open"), std::string::npos) << run.err;

  run = RunZolaria({"card", "show"});
  EXPECT_EQ(run.exit_code, 2);
  // The image is too short as well, yet exit code 2 is expected: the command line is judged before
  // the file.
  run = RunZolaria({"card", "show", dir / "short.img", "--verbose"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("unknown option '--verbose'"), std::string::npos);
}

}  // namespace
