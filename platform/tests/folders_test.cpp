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
  EXPECT_EQ(platform::StateFolder(), "/tmp/zolaria-root/state");
  ::unsetenv("ZOLARIA_HOME");
}

TEST(FoldersTest, FollowsTheUsersFolders) {
  ::unsetenv("ZOLARIA_HOME");
  ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  ::setenv("XDG_DATA_HOME", "/tmp/dat", 1);
  ::setenv("XDG_STATE_HOME", "/tmp/sta", 1);
  EXPECT_EQ(platform::WindowsFolder(), "/tmp/cfg/zolaria");
  EXPECT_EQ(platform::LibraryFolder(), "/tmp/dat/zolaria");
  EXPECT_EQ(platform::StateFolder(), "/tmp/sta/zolaria");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_STATE_HOME");
  ::setenv("HOME", "/tmp/home", 1);
  EXPECT_EQ(platform::WindowsFolder(), "/tmp/home/.config/zolaria");
  EXPECT_EQ(platform::LibraryFolder(), "/tmp/home/.local/share/zolaria");
  EXPECT_EQ(platform::StateFolder(), "/tmp/home/.local/state/zolaria");
}

TEST(FoldersTest, InstalledFoldersAreTheSystems) {
  struct Case {
    const char* folder;
    bool installed;
  };
  const Case cases[] = {{"/usr/lib/x86_64-linux-gnu", true}, {"/usr/lib/x86_64-linux-gnu/zolaria", true},
                        {"/usr/local/lib", true},           {"/lib/x86_64-linux-gnu", true},
                        {"/opt/zolaria/lib", true},          {"/usr", true},
                        {"/usr/../home/me/build", false},    {"/home/me/zolaria/build/dock/shim", false},
                        {"/work/usrlib", false},             {"/usrx/lib", false},
                        {"/tmp", false}};
  for (const auto& c : cases) EXPECT_EQ(platform::IsInstalledFolder(c.folder), c.installed) << c.folder;
}
