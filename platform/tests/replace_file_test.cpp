#include "platform/replace_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "testing/temp_folder.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t Entries(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(ReplaceFileTest, NewAndExistingFilesGetTheWholeContentsAndKeepTheirMode) {
  zolaria::testing::TempFolder dir;
  const fs::path p = dir / "a.chr";
  ASSERT_TRUE(ReplaceFile(p, "first").ok);
  EXPECT_EQ(Contents(p), "first");
  ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
  ASSERT_TRUE(ReplaceFile(p, "second, longer").ok);
  EXPECT_EQ(Contents(p), "second, longer");
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Entries(dir.path()), 1u);  // no temporary file left behind
}

TEST(ReplaceFileTest, ALinkStaysALinkAndItsTargetIsReplaced) {
  zolaria::testing::TempFolder dir;
  const fs::path real = dir / "real.ini", link = dir / "link.ini";
  std::ofstream(real) << "old";
  fs::create_symlink(real, link);
  ASSERT_TRUE(ReplaceFile(link, "new").ok);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Contents(real), "new");
}

TEST(ReplaceFileTest, FoldersAndMissingParentsAreRefusedNamingTheFile) {
  zolaria::testing::TempFolder dir;
  const fs::path folder = dir / "sub";
  fs::create_directory(folder);
  const auto refused = ReplaceFile(folder, "x");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("sub: is a folder"), std::string::npos) << refused.error;
  const auto missing = ReplaceFile(dir.path() / "none" / "a.id", "x");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("a.id"), std::string::npos) << missing.error;
  EXPECT_FALSE(fs::exists(dir.path() / "none"));
}

TEST(ReplaceFileTest, AFailedWriteLeavesTheOldFileAsItWas) {
  zolaria::testing::TempFolder dir;
  const fs::path p = dir / "kavrodat0.id";
  std::ofstream(p) << "old contents";
  // A file size limit makes the write fail part way, as a full disk would.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit small = old_limit;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto result = ReplaceFile(p, std::string(1000, 'n'));
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("kavrodat0.id"), std::string::npos);
  EXPECT_EQ(Contents(p), "old contents");
  EXPECT_EQ(Entries(dir.path()), 1u);
}

}  // namespace
}  // namespace platform


namespace platform {
namespace {
namespace fs = std::filesystem;

// A save killed half way leaves ".NAME.XXXXXX": the next save takes it away, but leaves a fresh one
// (another program's save under way) and files that only look alike.
TEST(ReplaceFileTest, TheNextSaveRemovesTheTemporaryFileOfASaveKilledHalfWay) {
  zolaria::testing::TempFolder dir;
  const fs::path target = dir / "kavrodat0.id";
  const fs::path stale = dir / ".kavrodat0.id.a1B2c3", fresh = dir / ".kavrodat0.id.d4E5f6";
  const fs::path other = dir / ".kavrodat0.id.seven77", settings = dir / ".zolsync.ini.g7H8i9";
  for (const auto& path : {stale, fresh, other, settings}) std::ofstream(path) << "half";
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  for (const auto& path : {stale, other, settings}) fs::last_write_time(path, old);
  ASSERT_TRUE(platform::ReplaceFile(target, std::string_view("new")).ok);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(settings));
}

}  // namespace
}  // namespace platform
