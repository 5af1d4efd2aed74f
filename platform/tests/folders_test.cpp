#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

// The owner's folders always move with the one setting; the program's own data only when the
// home holds a program folder, so a home made by hand keeps the genre list and the characters.
TEST(FoldersTest, OneSettingMovesTheOwnersFoldersAndAProgramFolderItHolds) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("zolaria-root-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  ::setenv("ZOLARIA_HOME", root.c_str(), 1);
  EXPECT_EQ(platform::WindowsFolder(), root / "config");
  EXPECT_EQ(platform::LibraryFolder(), root / "data");
  EXPECT_EQ(platform::UserCharacterFolder(), root / "data" / "chardata");
  EXPECT_EQ(platform::StateFolder(), root / "state");
  EXPECT_TRUE(fs::exists(platform::ProgramFolder() / "genre.lst")) << platform::ProgramFolder();
  EXPECT_NE(platform::ProgramFolder(), root / "program");
  fs::create_directories(root / "program");
  EXPECT_EQ(platform::ProgramFolder(), root / "program");
  EXPECT_EQ(platform::InstalledCharacterFolder(), root / "program" / "chardata");
  ::unsetenv("ZOLARIA_HOME");
  fs::remove_all(root);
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
