#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Dropped, but not in silence.
TEST_F(PatternCommandTest, MakeSaysWhichTrailingEmptyFramesItDoesNotStore) {
  struct Case {
    std::string text;
    std::string warning;
  };
  const Case cases[] = {
      {kArt, ""},
      {kArt + "\n" + kEmptyFrame, "zolaria pattern make: warning: standard input: frame 4 is empty and not stored; "
                                  "a pattern ends at its last frame with a cell on\n"},
      {kArt + "\n" + kEmptyFrame + "\n" + kEmptyFrame,
       "zolaria pattern make: warning: standard input: frames 4 to 5 are empty and not stored; "
       "a pattern ends at its last frame with a cell on\n"},
  };
  for (const auto& c : cases) {
    const auto made = RunZolaria({"pattern", "make", "-", dir / "s.chr"}, {}, c.text);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(made.err, c.warning);
    EXPECT_EQ(made.out, dir / "s.chr" + ": 3 frames\n");
  }
}

TEST_F(PatternCommandTest, MakeNamesTheFrameThatIsWrong) {
  Spill(dir / "third.txt", kArt + "\n#......\n.......\n..#\n");
  const auto run = RunZolaria({"pattern", "make", dir / "third.txt", dir / "x.chr"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.err, "zolaria pattern make: " + (dir / "third.txt") +
                         ": frame 4, line 24: a frame line has 7 characters, this one has 3\n");
}

// Nothing waits for a writer that never comes, nothing reads without end, and each says which
// file and what is wrong with it. A FIFO used to hang both commands; /dev/zero as the text grew
// memory until the process died.
TEST_F(PatternCommandTest, InputsAreReadWithinBoundsAndNeverBlock) {
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder");
  Spill(dir / "huge.txt", std::string(64 * 1024 + 1, '.'));
  struct Case {
    std::vector<std::string> args;
    std::string stdin_text;
    std::string says;
  };
  const Case cases[] = {
      {{"pattern", "show", dir / "fifo"}, "", (dir / "fifo") + " is a FIFO, not a pattern file"},
      {{"pattern", "show", dir / "folder"}, "", (dir / "folder") + " is a folder, not a pattern file"},
      {{"pattern", "show", "/dev/zero"}, "", "/dev/zero is a character device, not a pattern file"},
      {{"pattern", "show", dir / "missing.chr"}, "", "cannot open " + (dir / "missing.chr") + ": No such file"},
      {{"pattern", "make", dir / "fifo", dir / "x.chr"}, "", (dir / "fifo") + " is a FIFO, not a pattern text"},
      {{"pattern", "make", dir / "folder", dir / "x.chr"}, "", (dir / "folder") + " is a folder, not a pattern text"},
      {{"pattern", "make", "/dev/zero", dir / "x.chr"}, "", "/dev/zero is a character device, not a pattern text"},
      {{"pattern", "make", dir / "huge.txt", dir / "x.chr"}, "",
       (dir / "huge.txt") + " holds 65537 bytes, more than a pattern text can hold (at most 65536 bytes)"},
      {{"pattern", "make", "-", dir / "x.chr"}, std::string(64 * 1024 + 1, '.'),
       "standard input holds more than 65536 bytes, more than a pattern text can hold"},
  };
  for (const auto& c : cases) {
    const auto run = RunZolaria(c.args, {}, c.stdin_text);
    EXPECT_EQ(run.exit_code, 1) << c.args[2];
    const std::string expected = "zolaria " + c.args[0] + " " + c.args[1] + ": " + c.says;
    EXPECT_EQ(run.err.substr(0, expected.size()), expected);
    EXPECT_EQ(run.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "x.chr"));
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
  EXPECT_NE(run.err.find(dir / "blank.txt" + ": no frame has a cell on"), std::string::npos) << run.err;
  EXPECT_TRUE(Slurp(dir / "x.chr").empty());
  Spill(dir / "empty.txt", "");
  run = RunZolaria({"pattern", "make", dir / "empty.txt", dir / "x.chr"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find(dir / "empty.txt" + ": no frame has a cell on"), std::string::npos) << run.err;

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
