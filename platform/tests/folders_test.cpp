#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(FoldersTest, OneSettingMovesEveryFolder) {
  ::setenv("ZOLARIA_HOME", "/tmp/zolaria-root", 1);
  EXPECT_EQ(platform::WindowsFolder(), "/tmp/zolaria-root/config");
  EXPECT_EQ(platform::LibraryFolder(), "/tmp/zolaria-root/data");
  EXPECT_EQ(platform::ProgramFolder(), "/tmp/zolaria-root/program");
  EXPECT_EQ(platform::InstalledCharacterFolder(), "/tmp/zolaria-root/program/chardata");
  EXPECT_EQ(platform::UserCharacterFolder(), "/tmp/zolaria-root/data/chardata");
  ::unsetenv("ZOLARIA_HOME");
}

TEST(FoldersTest, FollowsTheUsersFolders) {
  ::unsetenv("ZOLARIA_HOME");
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  ::setenv("XDG_DATA_HOME", "/tmp/dat", 1);
  EXPECT_EQ(platform::WindowsFolder(), "/tmp/cfg/zolaria");
  EXPECT_EQ(platform::LibraryFolder(), "/tmp/dat/zolaria");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/tmp/home", 1);
  EXPECT_EQ(platform::WindowsFolder(), "/tmp/home/.config/zolaria");
  EXPECT_EQ(platform::LibraryFolder(), "/tmp/home/.local/share/zolaria");
}
