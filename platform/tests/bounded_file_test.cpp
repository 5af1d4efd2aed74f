/*
 * ReadBoundedFile, which returns a whole file, and BoundedFile, which reads by offset, are held
 * against a FileRule naming the kind of content, its largest size and, where given, the accepted
 * kinds of file. Most cases are real objects made in a temporary folder; /proc and /dev supply the
 * others. Refusals are checked by fault and by message text, so a change of wording breaks these
 * tests.
 */
#include "platform/bounded_file.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "testing/temp_folder.hpp"

namespace {

using platform::FileFault;
using platform::FileRule;
using zolaria::testing::TempFolder;

// The stream is a temporary, so the file is flushed and closed by the end of the statement, before
// a test reads it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The limit of 16 is inclusive: the file "exact" with 16 bytes is read, and "big" with 17 is
// refused.
const FileRule kPatternText{"pattern text", 16, platform::kRegularFile};

TEST(BoundedFileTest, ReadsAFileWithinItsLimit) {
  TempFolder dir;
  WriteFile(dir / "exact", std::string(16, 'x'));
  WriteFile(dir / "empty", "");
  auto exact = platform::ReadBoundedFile(dir / "exact", kPatternText);
  ASSERT_TRUE(exact) << exact.error;
  EXPECT_EQ(exact.bytes, std::vector<uint8_t>(16, 'x'));
  EXPECT_TRUE(exact.error.empty());
  auto empty = platform::ReadBoundedFile(dir / "empty", kPatternText);
  // An empty file is a success with no bytes, so a caller has to test the result itself and not
  // whether bytes came back.
  ASSERT_TRUE(empty) << empty.error;
  EXPECT_TRUE(empty.bytes.empty());
}

// Every refusal comes at once (a FIFO without a writer would otherwise hang the open), names
// the file and says what is wrong with it.
TEST(BoundedFileTest, RefusesWhatItCannotReadSafely) {
  TempFolder dir;
  WriteFile(dir / "big", std::string(17, 'x'));
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  WriteFile(dir / "locked", "x");
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
  // Root passes the permission check on "locked", so that case is added for other users only.
  const bool root = ::geteuid() == 0;

  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir / "sock";
  // sun_path is a short fixed array that must also hold the closing zero, hence strictly less. A
  // very long temporary path stops the test here instead of overrunning the array.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  // Binding is what makes the socket's file in the folder; nothing needs to listen on it.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  struct Case {
    std::string path;
    FileFault fault;
    std::string says;
  };
  std::vector<Case> cases = {
      {dir / "missing", FileFault::NotFound, "cannot open " + (dir / "missing") + ": No such file or directory"},
      {dir / "missing/below", FileFault::NotFound, "cannot open " + (dir / "missing/below")},
      {dir / "folder", FileFault::Folder, (dir / "folder") + " is a folder, not a pattern text"},
      {dir / "fifo", FileFault::WrongKind, (dir / "fifo") + " is a FIFO, not a pattern text"},
      {sock_path, FileFault::WrongKind, sock_path + " is a socket, not a pattern text"},
      {"/dev/zero", FileFault::WrongKind, "/dev/zero is a character device, not a pattern text"},
      {dir / "big", FileFault::TooLarge,
       (dir / "big") + " holds 17 bytes, more than a pattern text can hold (at most 16 bytes)"},
  };
  // A block device is a card in a reader: taken only where the rule says so.
  if (::access("/dev/loop0", R_OK) == 0)
    cases.push_back({"/dev/loop0", FileFault::WrongKind, "/dev/loop0 is a block device, not a pattern text"});
  if (!root) cases.push_back({dir / "locked", FileFault::AccessDenied, "cannot open " + (dir / "locked") + ": "});
  // Each path goes through both interfaces, which must agree on the fault. `says` is compared as a
  // prefix, so a case may leave out the system's own wording at the end.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto read = platform::ReadBoundedFile(c.path, kPatternText);
    EXPECT_FALSE(read);
    EXPECT_EQ(read.fault, c.fault);
    EXPECT_EQ(read.error.substr(0, c.says.size()), c.says);
    EXPECT_TRUE(read.bytes.empty());
    platform::BoundedFile file(c.path, kPatternText);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.fault(), c.fault);
    uint8_t byte = 0;
    // Reading from a file that was refused must fail cleanly, even for a single byte at offset 0.
    EXPECT_FALSE(file.ReadAt(0, std::span(&byte, 1)));
  }
  ::close(sock);
}

// "pattern text" takes "a" and "emulator card file" takes "an", so the article has to be chosen
// from the name in the rule.
TEST(BoundedFileTest, ArticleFollowsTheKindsName) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "folder");
  const auto read = platform::ReadBoundedFile(dir / "folder", FileRule{"emulator card file", 100});
  EXPECT_EQ(read.error, (dir / "folder") + " is a folder, not an emulator card file");
}

// Files of /proc state size 0 and hold more: the limit holds on what is read, not on the size.
TEST(BoundedFileTest, LimitHoldsForAFileLargerThanItsStatedSize) {
  // The message says "more than 8 bytes" without a total, unlike the 17 given for "big", because
  // the stated size is of no use here and reading stops once the limit is passed.
  const auto small = platform::ReadBoundedFile("/proc/self/status", FileRule{"status", 8});
  EXPECT_EQ(small.fault, FileFault::TooLarge);
  EXPECT_EQ(small.error, "/proc/self/status holds more than 8 bytes, more than a status can hold (at most 8 bytes)");
  // Without a limit of its own, the reading still ends at the file's end.
  const auto unlimited = platform::ReadBoundedFile("/proc/self/status", FileRule{"status", UINT64_MAX});
  ASSERT_TRUE(unlimited) << unlimited.error;
  EXPECT_GT(unlimited.bytes.size(), 8u);
  const auto whole = platform::ReadBoundedFile("/proc/self/status", FileRule{"status", 1 << 20});
  ASSERT_TRUE(whole) << whole.error;
  EXPECT_GT(whole.bytes.size(), 8u);
  // The status text starts with this label, which shows that the bytes are kept from the very
  // beginning.
  EXPECT_EQ(std::string(whole.bytes.begin(), whole.bytes.begin() + 5), "Name:");
}

TEST(BoundedFileTest, ReadsByOffsetWithinTheFile) {
  TempFolder dir;
  WriteFile(dir / "image", "0123456789");
  platform::BoundedFile file(dir / "image", FileRule{"card image", 10, platform::kRegularFile | platform::kBlockDevice});
  ASSERT_TRUE(file.is_open()) << file.error();
  EXPECT_EQ(file.size(), 10u);
  EXPECT_FALSE(file.is_block_device());
  std::array<uint8_t, 4> four{};
  // Offset 6 plus 4 bytes ends exactly at 10, the size, and is allowed. Offset 7 would end at 11
  // and is refused whole, with no partial read; the message names both numbers.
  ASSERT_TRUE(file.ReadAt(6, four));
  EXPECT_EQ(std::string(four.begin(), four.end()), "6789");
  EXPECT_FALSE(file.ReadAt(7, four));
  EXPECT_EQ(file.fault(), FileFault::ReadFailed);
  EXPECT_EQ(file.error(), "cannot read " + (dir / "image") + ": it ends at byte 10, before byte 11");
  // Adding 4 to the largest 64-bit offset wraps to 3, which would pass a check that compares the
  // plain sum with the size.
  EXPECT_FALSE(file.ReadAt(~uint64_t{0}, four));  // no wrap-around past the end
  // A failed read does not spoil the file: the next good one succeeds and clears the error.
  ASSERT_TRUE(file.ReadAt(0, four));
  EXPECT_TRUE(file.error().empty());

  // A file that shrinks after it was opened fails the read instead of returning stale bytes.
  ASSERT_EQ(::truncate((dir / "image").c_str(), 5), 0);
  // The size noted at opening is still 10, so 4 + 4 = 8 passes the range check. Only the read
  // itself finds a single byte left after offset 4, which is why the message differs from the one
  // above.
  EXPECT_FALSE(file.ReadAt(4, four));
  EXPECT_NE(file.error().find("shorter than its size"), std::string::npos) << file.error();

  // The open file passes to `moved`, and the source must report itself closed, so that only one of
  // the two owns it.
  platform::BoundedFile moved = std::move(file);
  EXPECT_TRUE(moved.is_open());
  EXPECT_FALSE(file.is_open());  // NOLINT(bugprone-use-after-move): the moved-from file is closed
}

}  // namespace
