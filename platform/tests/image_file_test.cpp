#include "platform/image_file.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "testing/temp_folder.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using zolaria::testing::TempFolder;

std::vector<uint8_t> Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251 + seed);
  return bytes;
}

uint64_t Stored(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
}

// Runs `step` in a child process; its exit code, or 128 + the signal that ended it.
int InChild(const std::function<int()>& step) {
  const pid_t pid = ::fork();
  if (pid == 0) std::_Exit(step());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ImageFileTest, CreateMakesAZeroFileThatTakesNoSpaceAndNeverReplacesAnything) {
  TempFolder dir;
  const fs::path path = dir / "card.img";
  auto made = ImageFile::Create(path, 8u << 20);
  ASSERT_TRUE(made.file) << made.reason;
  EXPECT_EQ(made.file->size(), 8u << 20);
  std::vector<uint8_t> head(4096, 0xFF);
  ASSERT_TRUE(made.file->Read((8u << 20) - 4096, head));
  EXPECT_EQ(head, std::vector<uint8_t>(4096, 0));
  EXPECT_LT(Stored(path), 64u << 10);
  made.file.reset();
  EXPECT_EQ(Contents(path), std::vector<uint8_t>(8u << 20, 0));

  std::ofstream(dir / "taken") << "mine";
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const char* name : {"card.img", "taken", "dangling"}) {
    SCOPED_TRACE(name);
    const auto again = ImageFile::Create(dir / name, 1 << 20);
    EXPECT_FALSE(again.file);
    EXPECT_EQ(again.fault, ImageFileFault::Exists);
  }
  EXPECT_EQ(fs::file_size(path), 8u << 20);
  EXPECT_EQ(fs::file_size(dir / "taken"), 4u);
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(ImageFileTest, OpenTakesOnlyAnExistingRegularFileAndNeverBlocks) {
  TempFolder dir;
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  struct Case {
    fs::path path;
    ImageFileFault fault;
  } cases[] = {{dir / "none.img", ImageFileFault::NotFound},
               {dir.path() / "none" / "card.img", ImageFileFault::NotFound},
               {dir / "folder", ImageFileFault::NotRegular},
               {dir / "fifo", ImageFileFault::NotRegular},
               {"/dev/zero", ImageFileFault::NotRegular}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto opened = std::async(std::launch::async, [&] { return ImageFile::Open(c.path); });
    ASSERT_EQ(opened.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the open must not block";
    const auto result = opened.get();
    EXPECT_FALSE(result.file);
    EXPECT_EQ(result.fault, c.fault) << result.reason;
  }
}

TEST(ImageFileTest, ReadsAndWritesStayInsideTheFile) {
  TempFolder dir;
  const fs::path path = dir / "card.img";
  { std::ofstream(path, std::ios::binary) << std::string(1 << 20, 'x'); }
  auto file = ImageFile::Open(path).file;
  ASSERT_TRUE(file);
  const auto data = Pattern(1000, 3);
  EXPECT_TRUE(file->Write((1 << 20) - 1000, data));
  EXPECT_FALSE(file->Write((1 << 20) - 999, data));
  EXPECT_FALSE(file->Write(~uint64_t{0} - 10, data));
  std::vector<uint8_t> out(1000);
  EXPECT_FALSE(file->Read((1 << 20) - 999, out));
  EXPECT_TRUE(file->Read((1 << 20) - 1000, out));
  EXPECT_EQ(out, data);
  auto expected = std::vector<uint8_t>(1 << 20, 'x');
  std::copy(data.begin(), data.end(), expected.end() - 1000);
  EXPECT_EQ(Contents(path), expected) << "what is written is in the file at once, for every reader";
  EXPECT_EQ(fs::file_size(path), 1u << 20);
}

// Another program cuts the image short while it is mapped: reads and writes past the new end fail
// as transfers do, instead of the process dying of SIGBUS; the part still there works.
TEST(ImageFileTest, AnImageCutShortUnderTheMapFailsTheTransfersPastItsEnd) {
  TempFolder dir;
  const fs::path path = dir / "card.img";
  { std::ofstream(path, std::ios::binary) << std::string(1 << 20, 'x'); }
  auto file = ImageFile::Open(path).file;
  ASSERT_TRUE(file);
  ASSERT_EQ(::truncate(path.c_str(), 64 * 1024), 0);
  const auto data = Pattern(4096, 5);
  EXPECT_FALSE(file->Write(512 * 1024, data));
  std::vector<uint8_t> out(4096);
  EXPECT_FALSE(file->Read(512 * 1024, out));
  EXPECT_TRUE(file->Write(4096, data));
  EXPECT_TRUE(file->Read(4096, out));
  EXPECT_EQ(out, data);
}

// Nothing written waits in the program for a later flush: a program killed right after its
// writes leaves them all in the file.
TEST(ImageFileTest, WritesOutliveTheProgramKilledRightAfterThem) {
  TempFolder dir;
  const fs::path path = dir / "card.img";
  ASSERT_TRUE(ImageFile::Create(path, 4u << 20).file);
  const auto data = Pattern(3u << 20, 9);
  const int ended = InChild([&] {
    auto file = ImageFile::Open(path).file;
    if (!file) return 1;
    for (size_t at = 0; at < data.size(); at += 512)
      if (!file->Write(0x4200 + at, std::span(data).subspan(at, 512))) return 2;
    ::raise(SIGKILL);
    return 3;
  });
  ASSERT_EQ(ended, 128 + SIGKILL);
  const auto after = Contents(path);
  ASSERT_EQ(after.size(), 4u << 20);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), after.begin() + 0x4200));
  EXPECT_TRUE(std::all_of(after.begin(), after.begin() + 0x4200, [](uint8_t b) { return b == 0; }));
}

TEST(ImageFileTest, FreeGivesTheBlocksBackAndTheRangeReadsZero) {
  TempFolder dir;
  const fs::path path = dir / "card.img";
  auto file = ImageFile::Create(path, 8u << 20).file;
  ASSERT_TRUE(file);
  const auto data = Pattern(4u << 20, 1);
  ASSERT_TRUE(file->Write(1u << 20, data));
  ASSERT_TRUE(file->Flush());
  const uint64_t written = Stored(path);
  EXPECT_GE(written, 4u << 20);
  ASSERT_EQ(file->Free(1000, 7u << 20), ImageFile::Freed::Yes);
  EXPECT_LT(Stored(path), written - (3u << 20));
  std::vector<uint8_t> out(4u << 20, 0xEE);
  ASSERT_TRUE(file->Read(1u << 20, out));
  EXPECT_EQ(out, std::vector<uint8_t>(4u << 20, 0));
  // Written again after the Free, the range holds the new bytes.
  ASSERT_TRUE(file->Write(2u << 20, std::span(data).first(1u << 20)));
  ASSERT_TRUE(file->Read(2u << 20, std::span(out).first(1u << 20)));
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + (1u << 20), out.begin()));
  EXPECT_EQ(file->Free(8u << 20, 1), ImageFile::Freed::Failed);
  EXPECT_EQ(file->Free(8u << 20, 0), ImageFile::Freed::Yes);
}

// The resident pages of the program's mappings of `file`, as the system counts them. Only the
// file's own mappings: a sanitizer's shadow memory grows with every page touched and is no part
// of what the image keeps.
uint64_t ResidentBytesOf(const fs::path& file) {
  std::ifstream smaps("/proc/self/smaps");
  const std::string name = fs::canonical(file).string();
  uint64_t resident = 0;
  bool ours = false;
  std::string line;
  while (std::getline(smaps, line)) {
    // A mapping's header line: "start-end perms offset dev inode   path".
    if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < line.find(' ')) {
      ours = line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0;
    } else if (ours && line.rfind("Rss:", 0) == 0) {
      resident += std::stoull(line.substr(4)) * 1024;
    }
  }
  return resident;
}

// Pages of the mapping count as the program's memory: filling a large file through it must not
// leave the program holding the file's size in its pages.
TEST(ImageFileTest, FillingALargeFileKeepsTheProgramSmall) {
  TempFolder dir;
  auto file = ImageFile::Create(dir / "card.img", 96u << 20).file;
  ASSERT_TRUE(file);
  const auto data = Pattern(2048, 4);
  uint64_t most = 0;
  for (uint64_t at = 0; at < (64u << 20); at += data.size()) {
    ASSERT_TRUE(file->Write(at, data));
    if (at % (1u << 20) == 0) most = std::max(most, ResidentBytesOf(dir / "card.img"));
  }
  most = std::max(most, ResidentBytesOf(dir / "card.img"));
  if (file->mapped()) {
    EXPECT_GT(most, 0u) << "the mapping's pages are not found in /proc/self/smaps";
  }
  EXPECT_LT(most, 24u << 20) << "the mapping held " << most << " resident bytes for 64 MiB written";
  std::vector<uint8_t> back(2048);
  ASSERT_TRUE(file->Read(10u << 20, back));
  EXPECT_EQ(back, data) << "pages let go of keep what was written";
}

// A mapped file whose hole cannot get a block ends the program at the write; the reservation
// makes it a failed write instead, also for a range freed and taken by another file since.
TEST(ImageFileTest, AFullDiskFailsTheWriteAndNotTheProgram) {
  TempFolder dir;
  const fs::path disk = dir / "disk";
  fs::create_directory(disk);
  const auto data = Pattern(64u << 10, 5);
  const int ended = InChild([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("zolaria-image-test", disk.c_str(), "tmpfs", 0, "size=1m,nr_inodes=16") != 0)
      return 77;
    auto file = ImageFile::Create(disk / "card.img", 4u << 20).file;
    if (!file || !file->mapped()) return 10;
    uint64_t at = 0;
    while (at < (4u << 20) && file->Write(at, data)) at += data.size();
    if (at == 0 || at >= (4u << 20)) return 11;  // the 1 MiB disk holds some, not all
    std::vector<uint8_t> back(data.size());
    if (!file->Read(0, back) || back != data) return 12;
    // Freed, then taken by another file: the freed range has no room again.
    if (file->Free(0, 512u << 10) != ImageFile::Freed::Yes) return 13;
    {
      std::ofstream other(disk / "other", std::ios::binary);
      const std::vector<char> block(4096, 'o');
      while (other.write(block.data(), static_cast<std::streamsize>(block.size()))) other.flush();
    }
    if (file->Write(0, data)) return 14;
    return 0;
  });
  if (ended == 77) GTEST_SKIP() << "no mount namespace for a small file system here";
  EXPECT_EQ(ended, 0) << (ended == 128 + SIGBUS ? "the program ended with SIGBUS" : "step failed");
}

}  // namespace
}  // namespace platform
