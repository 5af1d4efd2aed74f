#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "cli/tests/run_zolaria.hpp"

using cli::testing::RunZolaria;
using cli::testing::TempFolder;

namespace {
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

TEST(DockControlTest, AppendsTheActionsForTheEmulatedDock) {
  TempFolder work;
  const std::string image = work / "card.img";
  auto run = RunZolaria({"--dock", "emulator:" + image + ",speed=instant", "dock", "control", "watch-out", "unplug"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadText(image + ".control"), "watch-out\nunplug\n");
  run = RunZolaria({"dock", "control", "replug"}, {{"ZOLARIA_DOCK", "emulator:" + image}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(ReadText(image + ".control"), "watch-out\nunplug\nreplug\n");
}

TEST(DockControlTest, RefusesWhatItCannotSend) {
  TempFolder work;
  const std::string image = work / "card.img";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* says;
  };
  const Case cases[] = {
      {{"dock", "control", "unplug"}, 2, "only an emulated dock"},
      {{"--dock", "usb", "dock", "control", "unplug"}, 2, "only an emulated dock"},
      {{"--dock", "emulator:" + image, "dock", "control"}, 2, "usage"},
      {{"--dock", "emulator:" + image, "dock", "control", "watch-in", "explode"}, 2, "unknown action 'explode'"},
      {{"--dock", "emulator:/nonexistent-folder/c.img", "dock", "control", "unplug"}, 1, "cannot write"},
  };
  for (const auto& c : cases) {
    const auto run = RunZolaria(c.args, {{"ZOLARIA_DOCK", ""}});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  EXPECT_FALSE(std::ifstream(image + ".control").good()) << "a refused line sends nothing at all";
}
