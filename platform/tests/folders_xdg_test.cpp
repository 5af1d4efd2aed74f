// The folders of a freedesktop system: the user's XDG folders, else the home folder's, and the
// system's own folders for what it installs.
#include <gtest/gtest.h>

#include "platform/folders.hpp"
#include "testing/environment.hpp"

TEST(FoldersTest, FollowsTheUsersFolders) {
  zolaria::testing::UnsetEnv("ZOLARIA_HOME");
  zolaria::testing::SetEnv("XDG_CONFIG_HOME", "/tmp/cfg");
  zolaria::testing::SetEnv("XDG_DATA_HOME", "/tmp/dat");
  zolaria::testing::SetEnv("XDG_STATE_HOME", "/tmp/sta");
  EXPECT_EQ(platform::WindowsFolder(), "/tmp/cfg/zolaria");
  EXPECT_EQ(platform::LibraryFolder(), "/tmp/dat/zolaria");
  EXPECT_EQ(platform::StateFolder(), "/tmp/sta/zolaria");
  zolaria::testing::UnsetEnv("XDG_CONFIG_HOME");
  zolaria::testing::UnsetEnv("XDG_DATA_HOME");
  zolaria::testing::UnsetEnv("XDG_STATE_HOME");
  zolaria::testing::SetEnv("HOME", "/tmp/home");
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
