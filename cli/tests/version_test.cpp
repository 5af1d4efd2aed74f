#include <gtest/gtest.h>

#include "cli/tests/run_zolaria.hpp"

using cli::testing::RunZolaria;

TEST(CommandLineTest, DispatchesAndRefusesUnknownWords) {
  auto run = RunZolaria({"version"}, {{"ZOLARIA_DOCK_ID", "0abc:12ef"}});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_NE(run.out.find("dock 0ABC:12EF"), std::string::npos) << run.out;

  run = RunZolaria({"frobnicate"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("unknown command 'frobnicate'"), std::string::npos);

  run = RunZolaria({"--dock"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.err.find("--dock needs a value"), std::string::npos);
}
