#include "platform/confined_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "testing/temp_folder.hpp"

using namespace platform;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t EntriesIn(const fs::path& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

// A root with a/b/file.txt inside and a folder "outside" beside it holding the same layout.
class ConfinedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Write(Root() / "a/b/file.txt", "inside");
    Write(Outside() / "b/file.txt", "outside");
    Write(Outside() / "file.txt", "outside");
  }
  fs::path Root() const { return folder_.path() / "root"; }
  fs::path Outside() const { return folder_.path() / "outside"; }

  zolaria::testing::TempFolder folder_;
};

TEST_F(ConfinedPathTest, EveryOperationWorksOnPlainPathsBelowTheRoot) {
  std::string text;
  ASSERT_TRUE(ReadFileBelow(Root(), "a/b/file.txt", 100, text).ok());
  EXPECT_EQ(text, "inside");

  std::vector<FolderEntry> entries;
  Write(Root() / "a/c.txt", "c");
  ASSERT_TRUE(ListFolderBelow(Root(), "a", entries).ok());
  ASSERT_EQ(entries.size(), 2u);
  std::sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
  EXPECT_EQ(entries[0].name, "b");
  EXPECT_EQ(entries[0].kind, EntryKind::Folder);
  EXPECT_EQ(entries[1].name, "c.txt");
  EXPECT_EQ(entries[1].kind, EntryKind::File);

  fs::permissions(Root() / "a/b/file.txt", fs::perms(0640));
  const std::string_view pieces[] = {"new ", "text"};
  ASSERT_TRUE(ReplaceFileBelow(Root(), "a/b/file.txt", pieces, true).ok());
  EXPECT_EQ(Read(Root() / "a/b/file.txt"), "new text");
  EXPECT_EQ(fs::status(Root() / "a/b/file.txt").permissions(), fs::perms(0640));
  EXPECT_EQ(EntriesIn(Root() / "a/b"), 1u) << "no temporary file stays";
  ASSERT_TRUE(ReplaceFileBelow(Root(), "a/b/new.txt", pieces, true).ok());
  EXPECT_EQ(Read(Root() / "a/b/new.txt"), "new text");

  ASSERT_TRUE(RemoveFileBelow(Root(), "a/b/file.txt").ok());
  EXPECT_FALSE(fs::exists(Root() / "a/b/file.txt"));
  const auto again = RemoveFileBelow(Root(), "a/b/file.txt");
  EXPECT_EQ(again.status, ConfinedStatus::Missing);
  EXPECT_THAT(again.message, HasSubstr((Root() / "a/b/file.txt").string()));
}

// A link at any place on the way leads outside; nothing is done through it.
TEST_F(ConfinedPathTest, ALinkOnTheWayIsRefusedAndNothingOutsideChanges) {
  const struct {
    const char* what;
    fs::path link;    // replaced by a link to the outside folder
    fs::path target;  // what the link leads to
  } cases[] = {
      {"first folder", Root() / "a", Outside()},
      {"second folder", Root() / "a/b", Outside() / "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Root());
    Write(Root() / "keep.txt", "keep");
    fs::create_directories(c.link.parent_path());
    fs::create_directory_symlink(c.target, c.link);
    ASSERT_EQ(Read(Root() / "a/b/file.txt"), "outside") << "the link leads outside";

    std::string text;
    auto r = ReadFileBelow(Root(), "a/b/file.txt", 100, text);
    EXPECT_EQ(r.status, ConfinedStatus::Link);
    EXPECT_THAT(r.message, HasSubstr(c.link.string() + " is a symbolic link"));
    EXPECT_EQ(text, "");
    std::vector<FolderEntry> entries;
    EXPECT_EQ(ListFolderBelow(Root(), "a/b", entries).status, ConfinedStatus::Link);
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(RemoveFileBelow(Root(), "a/b/file.txt").status, ConfinedStatus::Link);
    const std::string_view pieces[] = {"changed"};
    EXPECT_EQ(ReplaceFileBelow(Root(), "a/b/file.txt", pieces, false).status, ConfinedStatus::Link);
    EXPECT_EQ(Read(Outside() / "b/file.txt"), "outside");
    EXPECT_EQ(Read(Outside() / "file.txt"), "outside");
    EXPECT_EQ(EntriesIn(Outside()), 2u);
    EXPECT_EQ(EntriesIn(Outside() / "b"), 1u) << "no temporary file beside the target";
  }
}

TEST_F(ConfinedPathTest, AFileThatIsALinkIsNeitherReadNorReplacedButDeletingTakesTheLinkOnly) {
  fs::create_symlink(Outside() / "file.txt", Root() / "a/b/link.txt");
  std::string text;
  EXPECT_EQ(ReadFileBelow(Root(), "a/b/link.txt", 100, text).status, ConfinedStatus::Link);
  const std::string_view pieces[] = {"changed"};
  const auto r = ReplaceFileBelow(Root(), "a/b/link.txt", pieces, false);
  EXPECT_EQ(r.status, ConfinedStatus::Link);
  EXPECT_TRUE(fs::is_symlink(Root() / "a/b/link.txt"));
  EXPECT_EQ(EntriesIn(Root() / "a/b"), 2u) << "no temporary file left";
  EXPECT_EQ(EntriesIn(Outside()), 2u) << "none beside the target either";

  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolderBelow(Root(), "a/b", entries).ok());
  const auto link = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "link.txt"; });
  ASSERT_NE(link, entries.end());
  EXPECT_EQ(link->kind, EntryKind::Link);

  ASSERT_TRUE(RemoveFileBelow(Root(), "a/b/link.txt").ok());
  EXPECT_FALSE(fs::is_symlink(Root() / "a/b/link.txt"));
  EXPECT_EQ(Read(Outside() / "file.txt"), "outside");
}

TEST_F(ConfinedPathTest, ReadingRefusesWhatIsNoFileOrTooLargeWithoutBlocking) {
  ASSERT_EQ(::mkfifo((Root() / "a/fifo").c_str(), 0644), 0);
  fs::create_directories(Root() / "a/folder");
  fs::resize_file(Root() / "a/b/file.txt", 300u << 20);  // sparse: costs no disk
  std::string text = "stale";
  const struct {
    fs::path root;
    fs::path relative;
    size_t limit;
    ConfinedStatus status;
    std::string says;
  } cases[] = {
      {Root(), "a/fifo", 100, ConfinedStatus::NotAFile, "a/fifo is not a regular file"},
      {Root(), "a/folder", 100, ConfinedStatus::IsAFolder, "a/folder is a folder"},
      {Root(), "a/b/file.txt", 256u << 20, ConfinedStatus::TooLarge, "file.txt is larger than 256 MiB"},
      {"/dev", "zero", 256u << 20, ConfinedStatus::NotAFile, "/dev/zero is not a regular file"},
      {Root(), "a/missing", 100, ConfinedStatus::Missing, "cannot read " + (Root() / "a/missing").string()},
      {Root(), "a/missing/x", 100, ConfinedStatus::Missing, "cannot read " + (Root() / "a/missing").string()},
      {Root() / "a/b/file.txt", "x", 100, ConfinedStatus::NotAFolder, "file.txt is not a folder"},
      {Root(), "a/b/file.txt/x", 100, ConfinedStatus::NotAFolder, "file.txt is not a folder"},
      {Root(), "../outside/file.txt", 100, ConfinedStatus::BadName, "not a path below"},
      {Root(), "a/./b/file.txt", 100, ConfinedStatus::BadName, "not a path below"},
      {Root(), Outside() / "file.txt", 100, ConfinedStatus::BadName, "not a path below"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative);
    const auto r = ReadFileBelow(c.root, c.relative, c.limit, text);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.message, HasSubstr(c.says));
    EXPECT_EQ(text, "");
  }
  Write(Root() / "a/small.txt", "12345");
  EXPECT_EQ(ReadFileBelow(Root(), "a/small.txt", 4, text).status, ConfinedStatus::TooLarge);
  EXPECT_TRUE(ReadFileBelow(Root(), "a/small.txt", 5, text).ok());
  EXPECT_EQ(text, "12345");
}

TEST_F(ConfinedPathTest, ReplacingRefusesAReadOnlyFileOrAFolderAndLeavesThemAsTheyWere) {
  fs::permissions(Root() / "a/b/file.txt", fs::perms(0444));
  fs::create_directories(Root() / "a/folder");
  const std::string_view pieces[] = {"changed"};
  const auto r = ReplaceFileBelow(Root(), "a/b/file.txt", pieces, true);
  EXPECT_EQ(r.status, ConfinedStatus::ReadOnly);
  EXPECT_THAT(r.message, HasSubstr("file.txt is read-only"));
  EXPECT_EQ(Read(Root() / "a/b/file.txt"), "inside");
  EXPECT_EQ(ReplaceFileBelow(Root(), "a/folder", pieces, true).status, ConfinedStatus::IsAFolder);
  EXPECT_TRUE(fs::is_directory(Root() / "a/folder"));
  EXPECT_EQ(RemoveFileBelow(Root(), "a/folder").status, ConfinedStatus::IsAFolder);
  EXPECT_TRUE(fs::is_directory(Root() / "a/folder"));
  EXPECT_EQ(EntriesIn(Root() / "a"), 2u);
  EXPECT_EQ(ReplaceFileBelow(Root(), "a/missing/new.txt", pieces, true).status, ConfinedStatus::Missing);
}

}  // namespace
