/*
 * Runs "zolaria card create" and judges it by its exit code, its two output streams and the files
 * it leaves in a temporary folder. A new card is also opened with the emulated dock's own reader,
 * so the files have to agree with what the command printed. Refused requests must leave no new
 * image behind. In the cases here exit code 2 marks a command line that is not accepted, and 1 a
 * well-formed request that cannot be carried out.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cli/tests/run_zolaria.hpp"
#include "dock/emulator/card_image.hpp"

namespace {

using cli::testing::RunZolaria;
using cli::testing::TempFolder;
namespace emu = dock::emulator;

// Binary mode and stream-buffer iterators keep every byte, NULs and line ends included. A file
// that cannot be opened reads as an empty string.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(CardCreateTest, MakesABlankCardOfTheGivenSize) {
  TempFolder dir;
  struct Case {
    std::vector<std::string> args;
    uint64_t size;
  };
  // The first case gives no --size and so fixes the default, 32 << 20 = 33554432 bytes. 18432 is 9
  // * 2048, the first multiple of 2048 above the 16896-byte minimum.
  const Case cases[] = {
      {{}, 32u << 20},
      {{"--size", "1M"}, 1u << 20},
      {{"--size=512k"}, 512u << 10},
      {{"--size", "18432"}, 18432},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new name per case is needed because the command refuses a path that already exists.
    const std::string image = dir / ("card" + std::to_string(n++) + ".img");
    std::vector<std::string> args = {"card", "create", image};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = RunZolaria(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(std::filesystem::file_size(image), c.size);
    const std::string bytes = FileText(image);
    // npos means that no byte differs from zero, so the whole image is blank.
    EXPECT_EQ(bytes.find_first_not_of('\0'), std::string::npos);
    EXPECT_NE(run.out.find("capacity  " + std::to_string(c.size) + " bytes as the CSD states it"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("(random)"), std::string::npos);
    // The emulated dock opens it and hands out the same CSD and CID.
    auto opened = emu::CardImage::Open(image);
    ASSERT_TRUE(opened.image) << opened.error;
    EXPECT_EQ(emu::CsdCapacity(opened.image->csd()), c.size);
    EXPECT_NE(run.out.find("CID       " + emu::RegisterHex(opened.image->cid())), std::string::npos) << run.out;
  }
}

TEST(CardCreateTest, TakesTheCidGiven) {
  TempFolder dir;
  const std::string image = dir / "card.img";
  // The digits mix lower and upper case, while the output and the card file are both expected in
  // upper case.
  const auto run = RunZolaria({"card", "create", image, "--cid", "0123456789abcdef0123456789ABCDEF", "--size", "64K"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("CID       0123456789ABCDEF0123456789ABCDEF\n"), std::string::npos) << run.out;
  EXPECT_NE(FileText(emu::CardImage::SidecarPath(image)).find("cid=0123456789ABCDEF0123456789ABCDEF\n"),
            std::string::npos);
}

TEST(CardCreateTest, NeverOverwritesAnExistingImage) {
  TempFolder dir;
  const std::string image = dir / "mine.img";
  std::ofstream(image, std::ios::binary) << "an owner's card";
  const auto run = RunZolaria({"card", "create", image, "--size", "1M"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("already exists"), std::string::npos) << run.err;
  EXPECT_EQ(FileText(image), "an owner's card");
  // A card file written before the refusal would give the owner's image a new CID.
  EXPECT_FALSE(std::filesystem::exists(emu::CardImage::SidecarPath(image)));
}

TEST(CardCreateTest, RefusesBadArguments) {
  TempFolder dir;
  const std::string image = dir / "card.img";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  };
  // 16K is 16384, 512 short of the minimum, and 4096M and 4G are both 2^32, the first size that is
  // not below 4 GiB. 1000000 falls between two sizes 2048 bytes apart, and the message names both.
  // 1T fails earlier, on its suffix, hence exit code 2 rather than 1.
  const Case cases[] = {
      {{"card", "create"}, 2, "which card image?"},
      {{"card", "create", image, "other.img"}, 2, "one card image at a time"},
      {{"card", "create", image, "--size"}, 2, "--size needs a value"},
      {{"card", "create", image, "--size", "12Q"}, 2, "bad size '12Q'"},
      {{"card", "create", image, "--size", "M"}, 2, "bad size 'M'"},
      {{"card", "create", image, "--cid", "0123"}, 2, "32 hexadecimal digits"},
      {{"card", "create", image, "--colour", "red"}, 2, "unknown option '--colour'"},
      {{"card", "create", image, "--size", "1000000"}, 1, "999424 (976K) and 1001472 (978K)"},
      {{"card", "create", image, "--size", "16K"}, 1, "at least 16896"},
      {{"card", "create", image, "--size", "4096M"}, 1, "below 4 GiB"},
      {{"card", "create", image, "--size", "4G"}, 1, "below 4 GiB"},
      {{"card", "create", image, "--size", "1T"}, 2, "bad size '1T' (bytes, or a number with K, M or G)"},
  };
  for (const auto& c : cases) {
    const auto run = RunZolaria(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(image)) << c.says;
  }
}

}  // namespace

namespace {

TEST(CardCreateTest, ReservesTheImagesSpaceOnTheDisk) {
  TempFolder dir;
  const std::string image = dir / "card.img";
  ASSERT_EQ(RunZolaria({"card", "create", image, "--size", "2M"}).exit_code, 0);
  // st_blocks counts units of 512 bytes, whatever block size the file system uses, so 2 MiB needs
  // at least 4096 of them.
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 2 << 20);
  // A sparse file would hold no blocks until the first download.
  EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{2} << 20);
}

// The card file keeps the image's name on a line; a name with a line break made a card that
// could never be opened again.
TEST(CardCreateTest, RefusesANameTheCardFileCannotCarry) {
  TempFolder dir;
  for (const std::string name : {"two\nlines.img", "cr\r.img"}) {
    const std::string image = dir / name;
    const auto run = RunZolaria({"card", "create", image, "--size", "1M"});
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find("a card image name cannot hold a line break"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(image));
    EXPECT_FALSE(std::filesystem::exists(emu::CardImage::SidecarPath(image)));
  }
}

// A disk too small for the card is found when the card is made, and nothing is left behind.
// Needs a small file system of its own: a tmpfs in a private mount namespace.
TEST(CardCreateTest, AFullDiskIsReportedAtCreation) {
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no private mount namespace here";
  TempFolder dir;
  const std::string small = dir / "small";
  std::filesystem::create_directory(small);
  // The mount is visible only inside the namespace and goes away with its shell, so the script
  // saves the output, the exit code and the listing in the outer folder. The dollar sign is
  // escaped because the script sits in double quotes of an outer shell, which would otherwise
  // expand $? too early. Exit code 99 is kept for a failed mount. 4M asks for 4194304 bytes where
  // 1 MiB is available.
  const std::string script = "mount -t tmpfs -o size=1m tmpfs '" + small + "' || exit 99; '" + ZOLARIA_EXE +
                             "' card create '" + small + "/card.img' --size 4M >'" + (dir / "out") + "' 2>'" +
                             (dir / "err") + "'; echo \\$? >'" + (dir / "code") + "'; ls -A '" + small + "' >'" +
                             (dir / "left") + "'";
  const int status = std::system(("unshare -rm sh -c \"" + script + "\"").c_str());
  if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "cannot mount a tmpfs here";
  EXPECT_EQ(FileText(dir / "code"), "1\n");
  const std::string err = FileText(dir / "err");
  EXPECT_NE(err.find("cannot reserve 4194304 bytes for " + small + "/card.img: No space left on device"),
            std::string::npos)
      << err;
  EXPECT_EQ(FileText(dir / "left"), "") << "neither the image nor its card file stays";
  EXPECT_EQ(FileText(dir / "out"), "");
}

}  // namespace
