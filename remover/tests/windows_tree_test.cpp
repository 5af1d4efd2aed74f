/*
 * Checks how WindowsTree picks its root folder and how Locate turns a Windows path into real files
 * below that root. The choice is tested by changing environment variables for one scope at a time,
 * the lookups by building small trees in a temporary folder and asking for paths with differing
 * case, odd syntax or links. Delete is tried on a path that Locate returned, the order the class
 * expects. Tests that need names differing in case, or links to folders, skip themselves where the
 * platform lacks them.
 */
#include "remover/windows_tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "remover/tests/temp_folder.hpp"
#include "testing/environment.hpp"
#include "testing/system_traits.hpp"

using namespace remover;
using remover::testing::TempFolder;
using remover::testing::WriteText;
using ::testing::UnorderedElementsAre;

namespace {

// Sets or clears an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied at once, because the buffer getenv points to may change when the
    // variable is set below.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      zolaria::testing::SetEnv(name, value);
    } else {
      zolaria::testing::UnsetEnv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      zolaria::testing::SetEnv(name_, old_->c_str());
    } else {
      zolaria::testing::UnsetEnv(name_);
    }
  }
  // A copy would restore the variable a second time, perhaps over a later value.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Just the pointer is kept, so the name must outlive the object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(WindowsTreeTest, TheTreeComesFromTheOptionThenWinePrefixThenHome) {
  if (WindowsTree::RunningSystem()) {
    // On Windows the running system comes before any Wine prefix.
    ScopedEnv prefix("WINEPREFIX", "/srv/prefix");
    EXPECT_EQ(WindowsTree::Choose(std::filesystem::path("/mnt/win98")).root(), "/mnt/win98");
    EXPECT_FALSE(WindowsTree::Choose(std::filesystem::path("/mnt/win98")).running_system());
    EXPECT_TRUE(WindowsTree::Choose(std::nullopt).running_system());
    return;
  }
  {
    // The inner block puts WINEPREFIX back before the fallback below is tried.
    ScopedEnv prefix("WINEPREFIX", "/srv/prefix");
    EXPECT_EQ(WindowsTree::Choose(std::filesystem::path("/mnt/win98")).root(), "/mnt/win98");
    EXPECT_EQ(WindowsTree::Choose(std::nullopt).root(), "/srv/prefix");
    EXPECT_EQ(WindowsTree::Choose(std::nullopt).RegistryFile(), "/srv/prefix/system.reg");
  }
  // Choose treats an empty WINEPREFIX like an unset one, so the choice falls through to ".wine" in
  // the home folder.
  ScopedEnv prefix("WINEPREFIX", "");
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(WindowsTree::Choose(std::nullopt).root(), "/home/someone/.wine");
}

TEST(WindowsTreeTest, WindowsPathsFindFilesWithoutRegardToCase) {
  if (!zolaria::testing::kNamesDifferingInCase) GTEST_SKIP() << "names that differ only in case are one name here";
  TempFolder folder;
  const auto& root = folder.path();
  WriteText(root / "drive_c/Windows/SYSTEM32/drivers/ZOLDOCK.SYS", "x");
  WriteText(root / "drive_c/Windows/SYSTEM32/drivers/zoldock.sys", "x");
  WriteText(root / "drive_c/Windows/SYSTEM32/drivers/usbhub.sys", "x");
  WriteText(root / "drive_c/Windows/inf/Other/VeltaZolDock.INF", "x");
  std::filesystem::create_directories(root / "drive_c/Windows/inf/zoldock.inf");  // a folder, not the file
  // Built from a folder, the tree has no running system's Windows folder, so "C:\" stands for
  // "drive_c" below the root.
  const WindowsTree tree(root);
  // Both spellings count as the requested file. Locate puts an exact match first, but this check
  // leaves the order open.
  EXPECT_THAT(tree.Locate("C:\\windows\\system32\\Drivers\\zoldock.sys"),
              UnorderedElementsAre(root / "drive_c/Windows/SYSTEM32/drivers/ZOLDOCK.SYS",
                                   root / "drive_c/Windows/SYSTEM32/drivers/zoldock.sys"));
  EXPECT_THAT(tree.Locate("c:\\WINDOWS\\inf\\Other\\VELTAzoldock.inf"),
              UnorderedElementsAre(root / "drive_c/Windows/inf/Other/VeltaZolDock.INF"));
  // The doubled separator yields an empty name, which Locate skips.
  EXPECT_THAT(tree.Locate("C:\\windows\\\\inf\\Other\\VELTAzoldock.inf"), ::testing::SizeIs(1));
  // The last name must not be a folder, so the folder of that name created above is no match.
  EXPECT_THAT(tree.Locate("C:\\windows\\inf\\zoldock.inf"), ::testing::IsEmpty());
  // Names are compared whole: "system" does not match "SYSTEM32", and the walk ends with no
  // folders left.
  EXPECT_THAT(tree.Locate("C:\\windows\\system\\zoldock.sys"), ::testing::IsEmpty());
}

TEST(WindowsTreeTest, PathsThatLeaveTheTreeOrOverrunFindNothing) {
  TempFolder folder;
  const auto& root = folder.path();
  WriteText(root / "drive_c/windows/inf/zoldock.inf", "x");
  // The target of the ".." path below really exists, so an empty result shows that the path was
  // refused and not that the file was absent.
  WriteText(root / "outside.inf", "x");
  // This file exists too, but its Windows path has 15 + 250 + 12 = 277 characters, over the 259
  // Locate accepts.
  WriteText(root / "drive_c/windows/inf" / std::string(250, 'a') / "zoldock.inf", "x");
  const WindowsTree tree(root);
  // Proves the plain path works first; otherwise the empty results below would mean nothing.
  ASSERT_THAT(tree.Locate("C:\\windows\\inf\\zoldock.inf"), ::testing::SizeIs(1));
  for (const std::string& path : std::vector<std::string>{
           "C:\\windows\\inf\\..\\..\\..\\outside.inf",
           "C:\\windows\\inf\\.\\zoldock.inf",
           "C:\\windows/inf/zoldock.inf",
           "D:\\windows\\inf\\zoldock.inf",
           "windows\\inf\\zoldock.inf",
           "C:\\",
           "C:\\windows\\inf\\" + std::string(250, 'a') + "\\zoldock.inf",
       }) {
    SCOPED_TRACE(path);
    EXPECT_THAT(tree.Locate(path), ::testing::IsEmpty());
  }
}

// A folder on the way that is a link is neither followed nor passed over in silence.
TEST(WindowsTreeTest, AFolderThatIsALinkIsReportedAndNothingIsFoundThroughIt) {
  if (!zolaria::testing::kSymbolicLinksToFolders) GTEST_SKIP() << "no symbolic links to folders here";
  TempFolder folder;
  const auto root = folder.path() / "tree";
  WriteText(folder.path() / "outside/drivers/zoldock.sys", "x");
  WriteText(root / "drive_c/windows/system32/drivers/zoldock.sys", "x");
  std::filesystem::create_directory_symlink(folder.path() / "outside/drivers", root / "drive_c/windows/system32/Drivers");
  const WindowsTree tree(root);
  std::vector<std::string> refusals;
  EXPECT_THAT(tree.Locate("C:\\windows\\system32\\drivers\\zoldock.sys", &refusals),
              ::testing::ElementsAre(root / "drive_c/windows/system32/drivers/zoldock.sys"));
  // The link matches "drivers" as well and is kept as a candidate folder; the refusal arises when
  // the next step tries to list it.
  EXPECT_THAT(refusals, ::testing::ElementsAre(::testing::HasSubstr(
                            (root / "drive_c/windows/system32/Drivers").string() + " is a symbolic link")));
  // A link in a file's place is deleted itself; what it leads to stays.
  std::filesystem::create_symlink(folder.path() / "outside/drivers/zoldock.sys", root / "drive_c/windows/zoldock.sys");
  // Locate appends to the list, so the earlier message has to go before the next check.
  refusals.clear();
  const auto found = tree.Locate("C:\\windows\\zoldock.sys", &refusals);
  // An assertion that stops the test, since found[0] is used below.
  ASSERT_THAT(found, ::testing::ElementsAre(root / "drive_c/windows/zoldock.sys"));
  EXPECT_TRUE(refusals.empty());
  EXPECT_TRUE(tree.Delete(found[0]).ok());
  // Asks about the link itself; exists() would follow it to its target.
  EXPECT_FALSE(std::filesystem::is_symlink(root / "drive_c/windows/zoldock.sys"));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "outside/drivers/zoldock.sys"));
}

}  // namespace
