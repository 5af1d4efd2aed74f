// Ctrl+C, SIGTERM and SIGHUP during a download: each cancels it as the dialog's Cancel button does,
// the songs already written stay on the watch, and the program ends with 128 + the signal.
#include <gtest/gtest.h>

#include <signal.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/tests/run_zolaria.hpp"

using cli::testing::RunZolaria;
using cli::testing::RunZolariaSignalled;
using cli::testing::TempFolder;
using cli::testing::ZolariaRun;

namespace {

const std::string kDemo = std::string(ZOLARIA_SOURCE_DIR) + "/data/demo/";

TEST(InterruptTest, ASignalDuringADownloadKeepsTheSongsWrittenAndEndsWith128PlusItsNumber) {
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    TempFolder work;
    const std::string image = work / "card.img";
    ASSERT_EQ(RunZolaria({"card", "create", image, "--size", "4M"}).exit_code, 0);
    const std::map<std::string, std::string> env{{"ZOLARIA_HOME", work / "home"}, {"ZOLARIA_DOCK", ""}};
    // At full speed, so that the second song's start comes well before the run's end.
    const std::string dock = "emulator:" + image;
    ASSERT_EQ(RunZolaria({"--dock", dock, "--yes", "format"}, env).exit_code, 0);
    std::vector<std::string> add{"--dock", dock, "add"};
    for (int k = 0; k < 4; ++k)
      for (const char* song : {"morning-bell.mp3", "dock-blues.mp3", "wrist-waltz.mp3"}) add.push_back(kDemo + song);

    const ZolariaRun run = RunZolariaSignalled(add, env, "song 2/", signal);
    EXPECT_FALSE(run.ended_by_signal) << "the signal ended the program before the card was safe";
    EXPECT_EQ(run.exit_code, 128 + signal) << run.out << run.err;
    const size_t said = run.out.find("downloaded ");
    ASSERT_NE(said, std::string::npos) << run.out;
    const int downloaded = std::stoi(run.out.substr(said + 11));
    EXPECT_GE(downloaded, 1);
    EXPECT_LT(downloaded, 12);

    // The identity check passes and the songs written are listed.
    const ZolariaRun list = RunZolaria({"--dock", dock + ",speed=instant", "list", "--json"}, env);
    ASSERT_EQ(list.exit_code, 0) << list.err;
    EXPECT_EQ(nlohmann::json::parse(list.out)["songs"].size(), static_cast<size_t>(downloaded));
  }
}

}  // namespace
