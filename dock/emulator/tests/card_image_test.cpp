/*
 * Checks the card's register arithmetic and how an image file and the card file beside it are
 * created, opened, refused, locked and written. The register tests decode a CSD with arithmetic of
 * their own, so an encoder and a reader that share a mistake do not pass. The file tests work in a
 * temporary folder: they lay out an image and often a card file, open or create the card, then
 * compare the result, the error text and the bytes on disk. Refusals are checked from both sides,
 * by what the message says and by what must have stayed untouched.
 */
#include <gtest/gtest.h>
#include <unistd.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "dock/emulator/card_image.hpp"
#include "platform/owner_lock.hpp"
#include "dock/emulator/tests/test_support.hpp"

namespace dock::emulator {
namespace {

using testing::Pattern;
using testing::ReadFile;
using testing::ReadText;
using testing::SameBytes;
using testing::TempDir;

// The capacity as the card library reads a CSD, written out here on its own from the field
// positions: READ_BL_LEN bits 83-80, C_SIZE bits 73-62, C_SIZE_MULT bits 49-47.
uint64_t CapacityReadFrom(const CardRegister& b) {
  // Byte k holds register bits 127-8k down to 120-8k, so byte 5 holds bits 87-80 and its low half
  // is READ_BL_LEN.
  const unsigned read_bl_len = b[5] & 0x0F;
  // The 12 bits of C_SIZE lie across three bytes: bits 73-72 at the bottom of byte 6, 71-64 in
  // byte 7 and 63-62 at the top of byte 8. Hence the weights 1024, 4 and 1.
  const unsigned c_size = (b[6] & 0x03) * 1024u + b[7] * 4u + (b[8] >> 6);
  const unsigned c_size_mult = (b[9] & 0x03) * 2u + (b[10] >> 7);
  // C_SIZE 2047, C_SIZE_MULT 3 and READ_BL_LEN 9 give 2048 << 14, which is 32 MiB. The sum is made
  // in 64 bits and then cut to 32; the sizes tested here are below 4 GiB and lose nothing.
  return static_cast<uint32_t>((c_size + 1ull) << (c_size_mult + 2 + read_bl_len));
}

TEST(CardRegistersTest, CsdGivesEveryValidSizeBack) {
  // The last size is the top of the range: 4095 << 20 needs the highest multiplier and 2048-byte
  // blocks (7 + 2 + 11 = 20), and one step more would be 4 GiB. 128 MiB + 64 KiB is 2049 << 16, a
  // count that is no power of two.
  const uint64_t sizes[] = {0x4800,       9 * 2048,         1 << 20,          kDefaultCardSize, 5000 * 2048ull,
                            64ull << 20,  (128ull << 20) + (64 << 10), 1ull << 30, 2ull << 30,  4095ull << 20};
  for (uint64_t size : sizes) {
    SCOPED_TRACE(size);
    const auto fields = CapacityFieldsFor(size);
    ASSERT_TRUE(fields);
    const CardRegister csd = MakeCsd(*fields);
    EXPECT_EQ(CapacityReadFrom(csd), size);
    EXPECT_EQ(CsdCapacity(csd), size);
    EXPECT_GE(csd[5] & 0x0F, 9);  // block lengths real cards use
    EXPECT_LE(csd[5] & 0x0F, 11);
    EXPECT_EQ(csd[0] >> 6, 1);    // CSD version 1.1
    // The CRC covers the first 15 bytes and sits in bits 7-1 of the last; bit 0 is always 1.
    EXPECT_EQ(csd[15], (Crc7(csd.data(), 15) << 1) | 1);
  }
}

TEST(CardRegistersTest, RefusesSizesNoCsdHoldsAndNamesTheNearest) {
  struct Case {
    uint64_t size;
    std::optional<uint64_t> below, above;
    const char* says;
  };
  // The smallest shift is 0 + 2 + 9 = 11, so small sizes go in steps of 2048. 1000000 lies between
  // 488 and 489 steps, 999424 and 1001472. 0x4200 is 8.25 steps; 8 steps fall below the minimum,
  // so only 9 steps, 0x4800, is a neighbour. 32 MiB is 4096 << 13, the most that shift can hold,
  // so the next size up needs shift 14 and lies 16384 bytes on.
  const Case cases[] = {
      {0, std::nullopt, 0x4800, "at least 16896"},
      {0x41FF, std::nullopt, 0x4800, "at least 16896"},
      {0x4200, std::nullopt, 0x4800, "no card's CSD"},
      {1000000, 999424, 1001472, "no card's CSD"},
      {(32ull << 20) + 512, 32ull << 20, (32ull << 20) + 16384, "no card's CSD"},
      {4ull << 30, 4095ull << 20, std::nullopt, "below 4 GiB"},
      {(4ull << 30) + 4096, 4095ull << 20, std::nullopt, "below 4 GiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_FALSE(CapacityFieldsFor(c.size));
    const auto nearest = NearestValidCardSizes(c.size);
    EXPECT_EQ(nearest.below, c.below);
    EXPECT_EQ(nearest.above, c.above);
    const std::string problem = CardSizeProblem(c.size);
    EXPECT_NE(problem.find(c.says), std::string::npos) << problem;
    if (c.above) {
      EXPECT_NE(problem.find(std::to_string(*c.above)), std::string::npos) << problem;
    }
    // Nothing valid lies between the two neighbours.
    if (c.below && c.above) {
      for (uint64_t s = *c.below + 1; s < *c.above; ++s) ASSERT_FALSE(CapacityFieldsFor(s)) << s;
    }
  }
  EXPECT_EQ(CardSizeProblem(kDefaultCardSize), "");
}

TEST(CardRegistersTest, Crc7AndHex) {
  const uint8_t go_idle[] = {0x40, 0, 0, 0, 0};  // its CRC byte is the well-known 0x95
  EXPECT_EQ((Crc7(go_idle, 5) << 1) | 1, 0x95);
  const CardRegister a = MakeRandomCid(), b = MakeRandomCid();
  EXPECT_NE(a, b);
  EXPECT_EQ(a[15], (Crc7(a.data(), 15) << 1) | 1);
  EXPECT_EQ(ParseRegisterHex(RegisterHex(a)), a);
  // Byte 10 is digits 20 and 21, the first letters in the text, so this also shows that lower case
  // is read.
  EXPECT_EQ(ParseRegisterHex("00112233445566778899aabbccddeeff").value()[10], 0xAA);
  // 31 digits here, then 32 characters of which the last is no hexadecimal digit.
  EXPECT_FALSE(ParseRegisterHex("00112233445566778899aabbccddeef"));
  EXPECT_FALSE(ParseRegisterHex("00112233445566778899aabbccddeefg"));
}

TEST(CardImageTest, CreateMakesAZeroCardWithItsRegistersBeside) {
  TempDir dir;
  const std::string path = dir / "card.img";
  const CardRegister cid = *ParseRegisterHex("150100303030303030100123456789AB");
  auto made = CardImage::Create(path, 1 << 20, cid);
  ASSERT_TRUE(made.image) << made.error;
  EXPECT_EQ(made.image->size(), 1u << 20);
  EXPECT_EQ(made.image->cid(), cid);
  EXPECT_EQ(CsdCapacity(made.image->csd()), 1u << 20);
  EXPECT_TRUE(SameBytes(ReadFile(path), std::vector<uint8_t>(1 << 20, 0)));
  const std::string sidecar = ReadText(CardImage::SidecarPath(path));
  EXPECT_NE(sidecar.find("cid=150100303030303030100123456789AB\n"), std::string::npos) << sidecar;
  EXPECT_NE(sidecar.find("csd=" + RegisterHex(made.image->csd()) + "\n"), std::string::npos) << sidecar;
  // With this handle gone, the CID that the second open reports cannot come from it.
  made.image.reset();

  auto opened = CardImage::Open(path);
  ASSERT_TRUE(opened.image) << opened.error;
  EXPECT_EQ(opened.image->cid(), cid);
}

TEST(CardImageTest, CreateNeverReplacesAnything) {
  TempDir dir;
  const std::string path = dir / "card.img";
  testing::WriteFile(path, Pattern(1 << 20));
  auto made = CardImage::Create(path, 1 << 20);
  EXPECT_FALSE(made.image);
  EXPECT_NE(made.error.find("already exists"), std::string::npos) << made.error;
  EXPECT_TRUE(SameBytes(ReadFile(path), Pattern(1 << 20)));
  // The refusal must not leave a card file behind either, or the existing image would gain
  // registers it never had.
  EXPECT_FALSE(std::filesystem::exists(CardImage::SidecarPath(path)));

  // A card file left without its image still holds some card's CID.
  const std::string other = dir / "other.img";
  testing::WriteFile(CardImage::SidecarPath(other), {'c', 'i', 'd', '=', '\n'});
  made = CardImage::Create(other, 1 << 20);
  EXPECT_FALSE(made.image);
  EXPECT_FALSE(std::filesystem::exists(other));

  // The size is refused with the nearest one below it, 488 * 2048 = 999424, and no image may be
  // left behind.
  made = CardImage::Create(dir / "odd.img", 1000000);
  EXPECT_FALSE(made.image);
  EXPECT_NE(made.error.find("999424"), std::string::npos) << made.error;
  EXPECT_FALSE(std::filesystem::exists(dir / "odd.img"));
}

TEST(CardImageTest, OpenTakesARawCardCopy) {
  TempDir dir;
  const std::string path = dir / "raw.img";
  testing::WriteFile(path, Pattern(2 << 20));
  auto opened = CardImage::Open(path);
  ASSERT_TRUE(opened.image) << opened.error;
  EXPECT_EQ(CsdCapacity(opened.image->csd()), 2u << 20);
  // A copy of the register, because the image it came from is released before the comparison.
  const CardRegister cid = opened.image->cid();
  EXPECT_TRUE(SameBytes(ReadFile(path), Pattern(2 << 20)));  // the image holds the card alone
  opened.image.reset();

  auto again = CardImage::Open(path);  // the card file made the first time keeps the CID
  ASSERT_TRUE(again.image) << again.error;
  EXPECT_EQ(again.image->cid(), cid);
}

TEST(CardImageTest, OpenRefusesWhatCannotBeACard) {
  TempDir dir;
  struct Case {
    const char* name;
    size_t size;
    std::string sidecar;  // empty: none
    const char* says;
  };
  const std::string csd_of_1m = RegisterHex(MakeCsd(*CapacityFieldsFor(1 << 20)));
  // Built from fields directly, because CapacityFieldsFor gives none for a size past 4 GiB. The
  // shift is 7 + 2 + 12 = 21 and the count 2048 + 1.
  const std::string csd_past_4g = RegisterHex(MakeCsd({12, 2048, 7}));
  const Case cases[] = {
      {"small.img", 0x4000, "", "at least 16896"},
      {"odd.img", 1000000, "", "nearest possible sizes"},
      {"mismatch.img", 2 << 20, "cid=00112233445566778899AABBCCDDEEFF\ncsd=" + csd_of_1m + "\n", "states 1048576"},
      // 2049 * 2^21 bytes: 4 GiB + 2 MiB, which a 32-bit reading would take for 2 MiB.
      {"wraps.img", 2 << 20, "cid=00112233445566778899AABBCCDDEEFF\ncsd=" + csd_past_4g + "\n", "states 4297064448"},
      {"badcid.img", 1 << 20, "cid=0011\n", "32 hexadecimal digits"},
      {"nocid.img", 1 << 20, "csd=" + csd_of_1m + "\n", "no cid line"},
      {"garbage.img", 1 << 20, "hello\n", "expected key=value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    testing::WriteFile(path, Pattern(c.size));
    if (!c.sidecar.empty())
      testing::WriteFile(CardImage::SidecarPath(path), std::vector<uint8_t>(c.sidecar.begin(), c.sidecar.end()));
    auto opened = CardImage::Open(path);
    EXPECT_FALSE(opened.image);
    EXPECT_NE(opened.error.find(c.says), std::string::npos) << opened.error;
    EXPECT_TRUE(SameBytes(ReadFile(path), Pattern(c.size)));
    // Without a card file to begin with, a refused image must not be given one.
    if (c.sidecar.empty()) {
      EXPECT_FALSE(std::filesystem::exists(CardImage::SidecarPath(path)));
    }
  }
  auto missing = CardImage::Open(dir / "none.img");
  EXPECT_NE(missing.error.find("zolaria card create"), std::string::npos) << missing.error;
}

TEST(CardImageTest, OpenAddsAMissingCsdToAHandWrittenCardFile) {
  TempDir dir;
  const std::string path = dir / "card.img";
  testing::WriteFile(path, Pattern(1 << 20));
  // The last line has no newline on purpose: the CSD must start on a line of its own, so the
  // expected text below has one put in between. The remark and the unknown owner key must survive
  // as written.
  const std::string text = "# mine\ncid=00112233445566778899AABBCCDDEEFF\nowner=me";
  testing::WriteFile(CardImage::SidecarPath(path), std::vector<uint8_t>(text.begin(), text.end()));
  auto opened = CardImage::Open(path);
  ASSERT_TRUE(opened.image) << opened.error;
  EXPECT_EQ(CsdCapacity(opened.image->csd()), 1u << 20);
  EXPECT_EQ(ReadText(CardImage::SidecarPath(path)), text + "\ncsd=" + RegisterHex(opened.image->csd()) + "\n");
}

// A hand-written card file just under the limit once had the CSD joined past it: the file was
// written, and every later open refused it as too large, so the card never opened again.
TEST(CardImageTest, ACsdThatWouldTakeTheCardFilePastItsLimitIsNotJoined) {
  TempDir dir;
  const std::string path = dir / "card.img";
  testing::WriteFile(path, Pattern(1 << 20));
  const std::string sidecar = CardImage::SidecarPath(path);
  const std::string cid = "cid=00112233445566778899AABBCCDDEEFF\n";
  // 4 + 32 + 1 = 37 bytes. The texts below end in a newline, so joining the CSD adds exactly this
  // much.
  const size_t csd_line = std::string("csd=").size() + 32 + 1;
  struct Case {
    size_t size;  // of the hand-written file
    // With a limit of 4096, a file of 4059 bytes grows to exactly 4096 and opens, while 4060 would
    // become 4097. The last file is within the limit as it stands but has no room left for the
    // CSD.
    bool opens;
  } cases[] = {{kCardFileLimit - csd_line, true}, {kCardFileLimit - csd_line + 1, false}, {kCardFileLimit, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The cid line, one long remark and its newline, which add up to exactly c.size bytes.
    const std::string text = cid + std::string(c.size - cid.size() - 1, '#') + "\n";
    testing::WriteFile(sidecar, std::vector<uint8_t>(text.begin(), text.end()));
    const auto opened = CardImage::Open(path);
    EXPECT_EQ(static_cast<bool>(opened.image), c.opens) << opened.error;
    if (c.opens) {
      const auto again = CardImage::Open(path);
      ASSERT_TRUE(again.image) << again.error;
      EXPECT_EQ(again.image->csd(), opened.image->csd());
    } else {
      EXPECT_EQ(ReadText(sidecar), text) << "a refused card file is left as it was";
      EXPECT_NE(opened.error.find(sidecar), std::string::npos) << opened.error;
      EXPECT_NE(opened.error.find("at most 4096 bytes"), std::string::npos) << opened.error;
    }
  }
}

TEST(CardImageTest, ACardFileThatIsNoSmallTextFileIsRefusedAtOnceByName) {
  TempDir dir;
  struct Case {
    const char* name;
    // Must return void, since ASSERT_EQ leaves the function it stands in with a plain return. A
    // failure there ends only this function, not the test around it.
    std::function<void(const std::string&)> make;  // puts something at the card file's place
    const char* says;
  };
  const Case cases[] = {
      // Reading these naively hangs (nobody writes the FIFO) or never ends (/dev/zero).
      {"fifo.img", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); }, "is not a regular file"},
      {"zero.img", [](const std::string& at) { std::filesystem::create_symlink("/dev/zero", at); }, "is not a regular file"},
      {"folder.img", [](const std::string& at) { std::filesystem::create_directory(at); }, "is a folder"},
      {"big.img",
       [](const std::string& at) {
         // 37 bytes of cid line and 5001 of remark make 5038, past the limit although each line is
         // well formed.
         std::string text = "cid=00112233445566778899AABBCCDDEEFF\n";
         text += std::string(5000, '#') + "\n";
         testing::WriteFile(at, std::vector<uint8_t>(text.begin(), text.end()));
       },
       "at most 4096 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / c.name;
    testing::WriteFile(path, Pattern(1 << 20));
    const std::string sidecar = CardImage::SidecarPath(path);
    c.make(sidecar);
    auto opened = std::async(std::launch::async, [&] { return CardImage::Open(path); });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the open must not block";
    const auto result = opened.get();
    EXPECT_FALSE(result.image);
    EXPECT_NE(result.error.find(sidecar), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(c.says), std::string::npos) << result.error;
  }
  // What a card file holds fits well within the limit.
  const std::string path = dir / "fits.img";
  testing::WriteFile(path, Pattern(1 << 20));
  // 3038 bytes, and 3075 once the CSD is joined.
  std::string text = "cid=00112233445566778899AABBCCDDEEFF\n" + std::string(3000, '#') + "\n";
  testing::WriteFile(CardImage::SidecarPath(path), std::vector<uint8_t>(text.begin(), text.end()));
  EXPECT_TRUE(CardImage::Open(path).image);
}

TEST(CardImageTest, TheCardFileIsWrittenWholeBesideAndMovedIntoPlace) {
  TempDir dir;
  const std::string path = dir / "card.img";
  testing::WriteFile(path, Pattern(1 << 20));
  const std::string sidecar = CardImage::SidecarPath(path);
  const std::string text = "cid=00112233445566778899AABBCCDDEEFF\nowner=me\n";
  testing::WriteFile(sidecar, std::vector<uint8_t>(text.begin(), text.end()));
  // Access is narrowed to the owner alone, so a replacement file made with wider default access
  // would show up below.
  std::filesystem::permissions(sidecar, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  struct stat before{};
  ASSERT_EQ(::stat(sidecar.c_str(), &before), 0);
  auto opened = CardImage::Open(path);
  ASSERT_TRUE(opened.image) << opened.error;
  EXPECT_EQ(ReadText(sidecar), text + "csd=" + RegisterHex(opened.image->csd()) + "\n");
  struct stat after{};
  ASSERT_EQ(::stat(sidecar.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the old one's place; it was not changed in place";
  // The mask drops the file type from st_mode and leaves the permission bits.
  EXPECT_EQ(after.st_mode & 07777, 0600u) << "the owner's choice of access is kept";
  // Made and moved: nothing else is left in the folder.
  auto made = CardImage::Create(dir / "new.img", 1 << 20);
  // This handle stays open to the end of the test, yet the list below has no new.img.lock: the
  // lock belongs to the image that was opened, not to one just created.
  ASSERT_TRUE(made.image) << made.error;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::sort(names.begin(), names.end());
  // Beside the open image its lock, which goes with it.
  EXPECT_EQ(names, (std::vector<std::string>{"card.img", "card.img.card", "card.img.lock", "new.img", "new.img.card"}));
  opened.image.reset();
  EXPECT_FALSE(std::filesystem::exists(dir / "card.img.lock"));
}

// One program's dock on a card at a time: another program that opens the image is told who holds
// it and touches nothing; the same program may open it again; a killed holder leaves it free.
TEST(CardImageTest, AnImageHeldByAnotherProgramIsRefusedNamingIt) {
  zolaria::testing::TempFolder dir;
  const std::string path = dir / "card.img";
  // The created image is released at the end of this line, so the parent holds nothing when it
  // forks.
  ASSERT_TRUE(CardImage::Create(path, 1 << 20).image);
  // `ready` carries the child's answer to the parent. `done` only keeps the child waiting.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto held = CardImage::Open(path);
    const char byte = held.image ? 'y' : 'n';
    [[maybe_unused]] ssize_t n = ::write(ready[1], &byte, 1);
    char end = 0;
    // Nothing is written to `done`, and the child holds a write end of it itself, so this read
    // sees neither data nor an end. The child keeps the image open until it is killed.
    n = ::read(done[0], &end, 1);
    // Ends the child without running destructors, so the copy of `dir` it got from the fork does
    // not remove the folder the parent is using.
    std::_Exit(0);
  }
  char byte = 0;
  // Waits until the child has tried its open, so the parent's own open below cannot get in first.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  // Taken before the refused open, to show afterwards that it did not rewrite the card file.
  const auto card = std::filesystem::last_write_time(path + ".card");
  auto refused = CardImage::Open(path);
  EXPECT_FALSE(refused.image);
  EXPECT_EQ(refused.error, "the watch is in use by " + platform::ThisProgramName() + ", process " +
                               std::to_string(child) + " (" + path + ")");
  EXPECT_EQ(std::filesystem::last_write_time(path + ".card"), card);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The child was killed and has been waited for, so it ran no clean-up of its own; whatever it
  // left behind must not keep the image taken.
  auto mine = CardImage::Open(path);
  ASSERT_TRUE(mine.image) << mine.error;
  // `mine` is still open here: a second handle in the same program is allowed.
  auto again = CardImage::Open(path);
  EXPECT_TRUE(again.image) << again.error;
}

TEST(CardImageTest, ReadsAndWritesTouchExactlyTheirRange) {
  TempDir dir;
  const std::string path = dir / "card.img";
  const size_t size = 1 << 20;
  testing::WriteFile(path, Pattern(size));
  auto card = CardImage::Open(path).image;
  ASSERT_TRUE(card);
  std::vector<uint8_t> expected = Pattern(size);

  const std::vector<uint8_t> data(1000, 0xC3);
  EXPECT_TRUE(card->Write(size - 1000, data));
  std::copy(data.begin(), data.end(), expected.end() - 1000);
  EXPECT_FALSE(card->Write(size - 999, data));  // one byte past the end: nothing written
  // The end of this range wraps past 2^64 to 989, so a check that simply added offset and length
  // would let it through.
  EXPECT_FALSE(card->Write(~uint64_t{0} - 10, data));
  EXPECT_TRUE(card->Fill(4096, 512, 0x00));
  std::fill_n(expected.begin() + 4096, 512, 0x00);
  EXPECT_FALSE(card->Fill(size - 10, 11, 0x00));
  // Compares the whole file, so a refused write or fill that stored even part of its bytes would
  // be seen here.
  EXPECT_TRUE(SameBytes(ReadFile(path), expected));

  std::vector<uint8_t> out(1000);
  EXPECT_TRUE(card->Read(size - 1000, out));
  EXPECT_EQ(out, data);
  EXPECT_FALSE(card->Read(size - 999, out));
  // An empty range is accepted and is not an error.
  EXPECT_TRUE(card->Read(0, std::span(out).first(0)));
}

TEST(CardImageTest, EraseZeroesItsRangeAndKeepsASparseImageSparse) {
  TempDir dir;
  const std::string path = dir / "card.img";
  const uint64_t size = 64u << 20;
  auto card = CardImage::Create(path, size).image;  // sparse: nothing is stored yet
  ASSERT_TRUE(card);
  auto stored = [&] {
    // Flushes first, since a file system may give a file its blocks only when the data is written
    // out. st_blocks counts units of 512 bytes.
    card->Sync();
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return static_cast<uint64_t>(st.st_blocks) * 512;
  };
  const uint64_t empty = stored();
  // Data at both ends of the range and just outside it, at edges that are not block aligned.
  const std::vector<uint8_t> data(3000, 0xA7);
  for (const uint64_t at : {uint64_t{0}, uint64_t{1} << 20, uint64_t{40} << 20, size - 3000}) ASSERT_TRUE(card->Write(at, data));
  const uint64_t written = stored();
  // Erases from byte 1000 up to size - 1000, so the first and last 1000 bytes of the card must
  // keep their data.
  ASSERT_TRUE(card->Erase(1000, size - 2000));
  EXPECT_LE(stored(), written) << "an erase stores no zeros where there were none";
  // The 1 MiB of slack leaves room for the partly kept blocks at both ends; writing out zeros
  // would have stored nearly all of the 64 MiB.
  EXPECT_LT(stored(), empty + (1u << 20)) << "and frees or leaves what it zeroed";

  std::vector<uint8_t> head(3000), tail(3000), middle(3000);
  ASSERT_TRUE(card->Read(0, head));
  ASSERT_TRUE(card->Read(size - 3000, tail));
  ASSERT_TRUE(card->Read(40u << 20, middle));
  for (size_t i = 0; i < 3000; ++i) {
    ASSERT_EQ(head[i], i < 1000 ? 0xA7 : 0x00) << i;
    // `tail` starts at size - 3000 and the erase ends at size - 1000, so the kept data begins at
    // index 2000.
    ASSERT_EQ(tail[i], i >= 2000 ? 0xA7 : 0x00) << i;
    ASSERT_EQ(middle[i], 0x00) << i;
  }
  EXPECT_FALSE(card->Erase(size - 10, 11));
  // An erase of no bytes may start exactly at the end; the one above fails because it reaches one
  // byte past it.
  EXPECT_TRUE(card->Erase(size, 0));
}

}  // namespace
}  // namespace dock::emulator
