/*
 * Checks how DiskFiles reads and replaces files, using real files, folders and FIFOs in a
 * temporary folder. Two helpers write and read back through plain streams, so what Replace leaves
 * on disk is not judged by DiskFiles' own Read. The reading tests cover the limit, a missing path
 * and things that are not regular files. The replacing tests look at the content and also count
 * the entries around it, where a leftover would show.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "cardlib/records/file_port.hpp"
#include "testing/temp_folder.hpp"

namespace cardlib {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class DiskFilesTest : public ::testing::Test {
 protected:
  zolaria::testing::TempFolder folder_;
  DiskFiles files_;
};

TEST_F(DiskFilesTest, ReadGivesAtMostTheLimitOfARegularFile) {
  const fs::path path = folder_ / "kavrodat0.id";
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  Write(path, bytes);
  FileRead read = files_.Read(path, 4096);
  EXPECT_EQ(read.status, FileReadStatus::Ok);
  EXPECT_EQ(read.bytes, bytes);
  // The limit cuts the result: 1000 bytes on disk with a limit of 336 give the first 336.
  read = files_.Read(path, 336);
  EXPECT_EQ(read.bytes, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 336));
  EXPECT_EQ(files_.Read(folder_ / "none.id", 10).status, FileReadStatus::Missing);
}

TEST_F(DiskFilesTest, FifoDeviceOrFolderInTheFilesPlaceIsRefusedAtOnceNamingIt) {
  const fs::path fifo = folder_ / "fifo.id";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path link = folder_ / "zero.id";
  fs::create_symlink("/dev/zero", link);
  const fs::path dir = folder_ / "dir.id";
  fs::create_directory(dir);
  // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero has no end, so
  // a plain open and read would hang or give a megabyte of zeros.
  for (const fs::path& path : {fifo, link, dir}) {
    const auto began = std::chrono::steady_clock::now();
    const FileRead read = files_.Read(path, 1 << 20);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
    EXPECT_EQ(read.status, FileReadStatus::NotRegular) << path;
    EXPECT_TRUE(read.bytes.empty());
    EXPECT_NE(read.error.find(path.string()), std::string::npos) << read.error;
  }
}

TEST_F(DiskFilesTest, ReplaceCreatesTheFolderAndPutsTheWholeFileInPlace) {
  const fs::path path = fs::path(folder_ / "data") / "kavrodat0.id";
  std::string error;
  ASSERT_TRUE(files_.Replace(path, std::vector<uint8_t>(336, 7), error)) << error;
  EXPECT_EQ(Contents(path), std::vector<uint8_t>(336, 7));
  ::chmod(path.c_str(), 0640);
  // Three bytes over 336 show that no tail of the old content stays, and the mode 0640 set just
  // before must carry over.
  ASSERT_TRUE(files_.Replace(path, std::vector<uint8_t>{1, 2, 3}, error)) << error;
  EXPECT_EQ(Contents(path), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(DiskFilesTest, ReplaceThatFailsLeavesTheOldFileAndNothingBeside) {
  const fs::path dir = folder_ / "kavrodat0.id";
  fs::create_directory(dir);
  // A folder with something in it cannot be replaced by a file, which forces the failure.
  Write(dir / "inside", {9});
  std::string error;
  EXPECT_FALSE(files_.Replace(dir, std::vector<uint8_t>(336, 1), error));
  EXPECT_NE(error.find(dir.string()), std::string::npos) << error;
  EXPECT_EQ(Contents(dir / "inside"), std::vector<uint8_t>{9});
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1);
}

TEST_F(DiskFilesTest, ReplaceRefusesAFifoInTheFilesPlaceNamingIt) {
  const fs::path fifo = folder_ / "kavrodat0.id";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  EXPECT_FALSE(files_.Replace(fifo, std::vector<uint8_t>(336, 2), error));
  EXPECT_NE(error.find(fifo.string()), std::string::npos) << error;
  // A POSIX rename over a FIFO would succeed, so the refusal has to come from a look at the file
  // type.
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace cardlib
