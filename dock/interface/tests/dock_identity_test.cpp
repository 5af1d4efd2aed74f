#include "dock/interface/dock_identity.hpp"
#include "testing/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace dock;

TEST(DockIdentityTest, TextsAndRunTimeOverride) {
  const DockIdentity id{0x0ABC, 0x12EF};
  EXPECT_EQ(DockMatchText(id), "vid_0abc&pid_12ef");
  EXPECT_EQ(DockRegistryText(id), "VID_0ABC&PID_12EF");
  EXPECT_EQ(DockIdText(id), "0ABC:12EF");
  EXPECT_EQ(ParseDockIdentity("0abc:12ef"), id);
  EXPECT_EQ(ParseDockIdentity("0x0abc:0x12EF"), id);
  for (const char* bad : {"", "0abc", "0abc:", "12345:1", "zz:11", "1:2:3"})
    EXPECT_FALSE(ParseDockIdentity(bad).has_value()) << bad;

  zolaria::testing::SetEnv("ZOLARIA_DOCK_ID", "0abc:12ef");
  EXPECT_EQ(CurrentDockIdentity(), id);
  zolaria::testing::SetEnv("ZOLARIA_DOCK_ID", "garbage");
  EXPECT_EQ(CurrentDockIdentity(), BuiltInDockIdentity());
  zolaria::testing::UnsetEnv("ZOLARIA_DOCK_ID");
}
