#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/tests/run_zolaria.hpp"

namespace {

using cli::testing::RunZolaria;
using cli::testing::TempFolder;

std::vector<uint8_t> Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void Spill(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
void Spill(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

const std::string kEmptyFrame = ".......\n.......\n.......\n.......\n.......\n.......\n";
// Frame 0: column 0 row 0 and column 6 row 3; frame 1 empty; frame 2: column 4 row 0.
const std::string kArt = "#......\n.......\n.......\n......#\n.......\n.......\n\n" + kEmptyFrame +
                         "\n....#..\n.......\n.......\n.......\n.......\n.......\n";

class PatternCommandTest : public ::testing::Test {
 protected:
  TempFolder dir;
};

TEST_F(PatternCommandTest, MakeWritesTheWatchBitOrderAndShowGivesTheTextBack) {
  Spill(dir / "art.txt", kArt);
  const auto made = RunZolaria({"pattern", "make", dir / "art.txt", dir / "p.chr"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out, dir / "p.chr" + ": 3 frames\n");

  std::vector<uint8_t> expected(128, 0);
  expected[0] = 3;
  expected[8 + 3] = 0x10;   // column 0, row 0
  expected[8 + 6] = 0x04;   // column 6, row 3
  expected[24 + 6] = 0x10;  // frame 2: column 4, row 0
  EXPECT_EQ(Slurp(dir / "p.chr"), expected);

  const auto shown = RunZolaria({"pattern", "show", dir / "p.chr"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, kArt);
}

TEST_F(PatternCommandTest, MakeReadsStandardInputAndDropsTrailingEmptyFrames) {
  const auto made = RunZolaria({"pattern", "make", "-", dir / "s.chr"}, {}, kArt + "\n" + kEmptyFrame);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(Slurp(dir / "s.chr")[0], 3);
}

TEST_F(PatternCommandTest, MakeRefusesTextThatDoesNotFit) {
  Spill(dir / "short.txt", "#.....\n");
  auto run = RunZolaria({"pattern", "make", dir / "short.txt", dir / "x.chr"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("line 1: a frame line has 7 characters, this one has 6"), std::string::npos) << run.err;

  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += (i ? "\n" : "") + std::string("#......\n") + kEmptyFrame.substr(8);
  Spill(dir / "many.txt", sixteen);
  run = RunZolaria({"pattern", "make", dir / "many.txt", dir / "x.chr"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("more than 15 frames"), std::string::npos) << run.err;

  Spill(dir / "blank.txt", kEmptyFrame);
  run = RunZolaria({"pattern", "make", dir / "blank.txt", dir / "x.chr"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("no frame has a cell on"), std::string::npos) << run.err;
  EXPECT_TRUE(Slurp(dir / "x.chr").empty());

  EXPECT_EQ(RunZolaria({"pattern", "make", dir / "art.txt"}).exit_code, 2);
}

TEST_F(PatternCommandTest, ShowRefusesWrongFormats) {
  std::vector<uint8_t> bytes(128, 0);
  bytes[0] = 16;
  Spill(dir / "16.chr", bytes);
  auto run = RunZolaria({"pattern", "show", dir / "16.chr"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("The file could not be read because it is the wrong format. (frame count 16"),
            std::string::npos)
      << run.err;
  EXPECT_TRUE(run.out.empty());

  Spill(dir / "short.chr", std::vector<uint8_t>(100, 0));
  EXPECT_EQ(RunZolaria({"pattern", "show", dir / "short.chr"}).exit_code, 1);
  EXPECT_EQ(RunZolaria({"pattern", "show", dir / "missing.chr"}).exit_code, 1);

  // Frame count 0 shows no frames; bits 3 and 7 are no cells.
  bytes[0] = 1;
  for (int i = 8; i < 15; ++i) bytes[static_cast<size_t>(i)] = 0x88;
  Spill(dir / "88.chr", bytes);
  run = RunZolaria({"pattern", "show", dir / "88.chr"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, kEmptyFrame);
  bytes[0] = 0;
  Spill(dir / "0.chr", bytes);
  run = RunZolaria({"pattern", "show", dir / "0.chr"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
}

}  // namespace

namespace {

TEST(SamplePatterns, EveryInstalledSampleShowsAndMakesTheSameBytesAgain) {
  TempFolder dir;
  int samples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(ZOLARIA_SOURCE_DIR) + "/data/chardata")) {
    if (entry.path().extension() != ".chr") continue;
    ++samples;
    const auto shown = RunZolaria({"pattern", "show", entry.path().string()});
    ASSERT_EQ(shown.exit_code, 0) << entry.path() << shown.err;
    const auto made = RunZolaria({"pattern", "make", "-", dir / "again.chr"}, {}, shown.out);
    ASSERT_EQ(made.exit_code, 0) << entry.path() << made.err;
    EXPECT_EQ(Slurp(dir / "again.chr"), Slurp(entry.path().string())) << entry.path();
  }
  EXPECT_GE(samples, 3);
}

}  // namespace
