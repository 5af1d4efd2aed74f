#include "platform/replace_file.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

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
