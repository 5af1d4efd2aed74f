#include "dock/shim/zolpipe_log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "dock/shim/tests/shim_test_support.hpp"
#include "dock/shim/zolpipe.hpp"
#include "platform/folders.hpp"

using namespace dock::shim;
using dock::shim::testing::LogMessages;
using dock::shim::testing::ScratchFolder;

TEST(ZolpipeLogTest, PrefixHasTheFixedForm) {
  // Time fields are padded with zeros, the milliseconds to three digits; the number in brackets is
  // not padded and may exceed the signed 32-bit range.
  EXPECT_EQ(LogPrefix(7, 5, 3, 9, 1234), "07:05:03.009 [1234] ");
  EXPECT_EQ(LogPrefix(23, 59, 59, 999, 4000000000ul), "23:59:59.999 [4000000000] ");
}

TEST(ZolpipeLogTest, EveryLineIsWrittenAndClosedOnItsOwn) {
  ScratchFolder folder;
  ZolpipeLog log(folder.path());
  EXPECT_EQ(log.file(), folder.path() / "zolpipe.log");
  log.Line("first %d", 1);
  // The file is complete after every line: taking it away loses nothing of the next line.
  ASSERT_EQ(LogMessages(log.file()), std::vector<std::string>{"first 1"});
  // Works between two lines because the writer keeps no file open; the next line creates the file
  // again.
  std::filesystem::remove(log.file());
  log.Line("second %s", "line");
  EXPECT_EQ(LogMessages(log.file()), std::vector<std::string>{"second line"});
}

TEST(ZolpipeLogTest, MessageIsDroppedWhenTheFileCannotBeOpened) {
  ZolpipeLog log("/nonexistent/folder/for/zolpipe");
  log.Line("nowhere");  // must neither crash nor create anything
  EXPECT_FALSE(std::filesystem::exists(log.file()));
}

TEST(ZolpipeLogTest, BareNameWhenNoFolderIsKnown) {
  EXPECT_EQ(ZolpipeLog({}).file(), std::filesystem::path("zolpipe.log"));
}

TEST(ZolpipeLogTest, DefaultFolderIsTheOverrideOrTheFolderOfTheCode) {
  ::setenv("ZOLPIPE_LOG_DIR", "/some/where", 1);
  EXPECT_EQ(DefaultLogFolder(), std::filesystem::path("/some/where"));
  ::unsetenv("ZOLPIPE_LOG_DIR");
  // The shim's code lives in its own shared library; the log sits beside it.
  EXPECT_EQ(std::filesystem::weakly_canonical(DefaultLogFolder()),
            std::filesystem::weakly_canonical(ZOLPIPE_LIBRARY_DIR));
}

// Installed, the library's folder is the package system's, and a user may not write there: the
// log goes to the user's state folder, which is made when missing.
TEST(ZolpipeLogTest, AnInstalledOrUnwritableFolderSendsTheLogToTheStateFolder) {
  ScratchFolder folder;
  ::setenv("XDG_STATE_HOME", (folder.path() / "state").c_str(), 1);
  ::unsetenv("ZOLARIA_HOME");
  const std::filesystem::path state = folder.path() / "state" / "zolaria";
  EXPECT_EQ(LogFolderBeside(folder.path()), folder.path()) << "a build tree the user writes keeps its log";
  for (const char* installed : {"/usr/lib/x86_64-linux-gnu/zolaria", "/usr/lib", "/usr/local/lib", "/opt/zolaria/lib"}) {
    std::filesystem::remove_all(folder.path() / "state");
    EXPECT_EQ(LogFolderBeside(installed), state) << installed;
    EXPECT_TRUE(std::filesystem::is_directory(state)) << "made for " << installed;
  }
  EXPECT_EQ(LogFolderBeside({}), state);
  const std::filesystem::path locked = folder.path() / "locked";
  std::filesystem::create_directory(locked);
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Root writes in any folder; for every other user a folder without write access is passed over.
  if (!platform::FolderIsWritable(locked)) {
    EXPECT_EQ(LogFolderBeside(locked), state);
  }
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  ::unsetenv("XDG_STATE_HOME");
}

TEST(ZolpipeLogTest, ReadOnlyOnlyWhenTheValueBeginsWithOne) {
  struct Case {
    const char* value;  // null: unset
    bool read_only;
  };
  // Only the first character decides, so "10" counts and a leading space does not.
  const Case cases[] = {{"1", true}, {"10", true}, {"1 please", true}, {"0", false},
                        {"", false}, {"yes", false}, {" 1", false}, {nullptr, false}};
  for (const auto& c : cases) {
    if (c.value != nullptr) ::setenv("ZOLPIPE_READONLY", c.value, 1);
    else ::unsetenv("ZOLPIPE_READONLY");
    EXPECT_EQ(ReadOnlyFromEnvironment(), c.read_only) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("ZOLPIPE_READONLY");
}
