#include "platform/read_only_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "testing/temp_folder.hpp"

namespace {

using platform::ReadOnlyFile;
using zolaria::testing::TempFolder;

std::string Numbered(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 3);
  return bytes;
}

TEST(ReadOnlyFileTest, ReadsAtOffsetsAndStopsShortAtTheEnd) {
  TempFolder dir;
  const std::string bytes = Numbered(1000);
  std::ofstream(dir / "song", std::ios::binary) << bytes;
  const ReadOnlyFile file(dir / "song");
  ASSERT_TRUE(file.is_open());
  const auto status = file.Status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->regular);
  EXPECT_EQ(status->size, 1000u);

  struct Case {
    uint64_t offset;
    size_t want;
    size_t got;
  };
  for (const Case c : {Case{0, 10, 10}, Case{872, 128, 128}, Case{950, 128, 50}, Case{1000, 4, 0}, Case{1u << 30, 4, 0}}) {
    std::vector<uint8_t> into(c.want, 0xEE);
    const auto read = file.ReadAt(c.offset, into);
    EXPECT_EQ(read.bytes, c.got) << c.offset;
    EXPECT_GE(read.calls, 1u) << c.offset;
    for (size_t i = 0; i < c.got; ++i) ASSERT_EQ(into[i], static_cast<uint8_t>(bytes[c.offset + i])) << c.offset + i;
    for (size_t i = c.got; i < c.want; ++i) ASSERT_EQ(into[i], 0xEE) << "nothing written past what came";
  }
}

// A FIFO without a writer opens at once and is told apart by its status; a missing file does
// not open; a moved file is closed once, by its new owner.
TEST(ReadOnlyFileTest, OpensWithoutBlockingAndTellsWhatTheFileIs) {
  TempFolder dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  for (const std::string& path : {dir / "fifo", dir / "folder", std::string("/dev/null")}) {
    auto opened = std::async(std::launch::async, [&] { return ReadOnlyFile(path).Status(); });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready) << path;
    const auto status = opened.get();
    ASSERT_TRUE(status) << path;
    EXPECT_FALSE(status->regular) << path;
  }
  const ReadOnlyFile missing(dir / "missing");
  EXPECT_FALSE(missing.is_open());
  EXPECT_FALSE(missing.Status());
  uint8_t byte = 0;
  EXPECT_EQ(missing.ReadAt(0, {&byte, 1}).bytes, 0u);

  std::ofstream(dir / "song", std::ios::binary) << "abc";
  ReadOnlyFile first(dir / "song");
  ReadOnlyFile second(std::move(first));
  EXPECT_FALSE(first.is_open());  // NOLINT(bugprone-use-after-move): the move must empty it
  ReadOnlyFile third;
  third = std::move(second);
  ASSERT_TRUE(third.is_open());
  EXPECT_EQ(third.ReadAt(1, {&byte, 1}).bytes, 1u);
  EXPECT_EQ(byte, 'b');
}

// Pages of the file that sit in the page cache.
size_t CachedPages(const std::string& path, size_t size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((size + page - 1) / page);
  size_t cached = 0;
  if (map != MAP_FAILED && ::mincore(map, size, in.data()) == 0)
    for (const unsigned char p : in) cached += p & 1;
  if (map != MAP_FAILED) ::munmap(map, size);
  ::close(fd);
  return cached;
}

// Without the advice a cold read of 10 bytes brings several pages of read-ahead from the disk.
TEST(ReadOnlyFileTest, AdvisedColdReadsFetchOnlyThePagesAskedFor) {
  TempFolder dir;
  const std::string path = dir / "long";
  constexpr size_t kSize = 4u << 20;
  std::ofstream(path, std::ios::binary) << Numbered(kSize);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ::fsync(fd);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  if (CachedPages(path, kSize) != 0) GTEST_SKIP() << "this file system keeps its pages in memory";

  const ReadOnlyFile file(path);
  file.AdviseFewSmallReads();
  uint8_t head[10], tail[128];
  ASSERT_EQ(file.ReadAt(0, head).bytes, sizeof head);
  ASSERT_EQ(file.ReadAt(kSize - sizeof tail, tail).bytes, sizeof tail);
  EXPECT_EQ(CachedPages(path, kSize), 2u);
}

}  // namespace
