// The folders of a freedesktop system: the user's XDG folders, else the home folder's.
#include <gtest/gtest.h>

#include "platform/folders.hpp"
#include "testing/environment.hpp"

TEST(FoldersTest, FollowsTheUsersFolders) {
  zolaria::testing::UnsetEnv("ZOLARIA_HOME");
  zolaria::testing::SetEnv("XDG_CONFIG_HOME", "/tmp/cfg");
  zolaria::testing::SetEnv("XDG_DATA_HOME", "/tmp/dat");
  EXPECT_EQ(platform::WindowsFolder(), "/tmp/cfg/zolaria");
  EXPECT_EQ(platform::LibraryFolder(), "/tmp/dat/zolaria");
  zolaria::testing::UnsetEnv("XDG_CONFIG_HOME");
  zolaria::testing::UnsetEnv("XDG_DATA_HOME");
  zolaria::testing::SetEnv("HOME", "/tmp/home");
  EXPECT_EQ(platform::WindowsFolder(), "/tmp/home/.config/zolaria");
  EXPECT_EQ(platform::LibraryFolder(), "/tmp/home/.local/share/zolaria");
}
