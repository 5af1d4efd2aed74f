#include "platform/folders.hpp"
#include "testing/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

// The owner's folders always move with the one setting; the program's own data only when the
// home holds a program folder, so a home made by hand keeps the genre list and the characters.
TEST(FoldersTest, OneSettingMovesTheOwnersFoldersAndAProgramFolderItHolds) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("zolaria-root-" + std::to_string(std::random_device{}()));
  fs::remove_all(root);
  fs::create_directories(root);
  zolaria::testing::SetEnv("ZOLARIA_HOME", root);
  EXPECT_EQ(platform::WindowsFolder(), root / "config");
  EXPECT_EQ(platform::LibraryFolder(), root / "data");
  EXPECT_EQ(platform::UserCharacterFolder(), root / "data" / "chardata");
  EXPECT_EQ(platform::StateFolder(), root / "state");
  EXPECT_TRUE(fs::exists(platform::ProgramFolder() / "genre.lst")) << platform::ProgramFolder();
  EXPECT_NE(platform::ProgramFolder(), root / "program");
  fs::create_directories(root / "program");
  EXPECT_EQ(platform::ProgramFolder(), root / "program");
  EXPECT_EQ(platform::InstalledCharacterFolder(), root / "program" / "chardata");
  zolaria::testing::UnsetEnv("ZOLARIA_HOME");
  fs::remove_all(root);
}
