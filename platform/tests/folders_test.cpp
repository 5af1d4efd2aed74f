#include "platform/folders.hpp"
#include "testing/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(FoldersTest, OneSettingMovesEveryFolder) {
  zolaria::testing::SetEnv("ZOLARIA_HOME", "/tmp/zolaria-root");
  EXPECT_EQ(platform::WindowsFolder(), "/tmp/zolaria-root/config");
  EXPECT_EQ(platform::LibraryFolder(), "/tmp/zolaria-root/data");
  EXPECT_EQ(platform::ProgramFolder(), "/tmp/zolaria-root/program");
  EXPECT_EQ(platform::InstalledCharacterFolder(), "/tmp/zolaria-root/program/chardata");
  EXPECT_EQ(platform::UserCharacterFolder(), "/tmp/zolaria-root/data/chardata");
  zolaria::testing::UnsetEnv("ZOLARIA_HOME");
}
