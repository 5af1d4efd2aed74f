// The folders on Windows: the library's files in its own folder where that is writable (a
// portable install, as a build's bin folder is), settings in the Windows folder.
#include <gtest/gtest.h>

#include "platform/folders.hpp"
#include "platform/loadable_module.hpp"
#include "platform/system_registry.hpp"
#include "testing/environment.hpp"

TEST(FoldersWindowsTest, TheLibraryKeepsItsFilesInItsOwnWritableFolder) {
  zolaria::testing::UnsetEnv("ZOLARIA_HOME");
  // The test program lies in the one folder with our DLLs.
  EXPECT_EQ(platform::LibraryFolder(), platform::FolderOfRunningProgram());
  EXPECT_EQ(platform::UserCharacterFolder(), platform::FolderOfRunningProgram() / "chardata");
  EXPECT_EQ(platform::WindowsFolder(), platform::SystemWindowsFolder());
  EXPECT_FALSE(platform::SystemWindowsFolder().empty());
}
