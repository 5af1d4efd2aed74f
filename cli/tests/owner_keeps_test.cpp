// Nothing an owner has is lost through the command line: two watches used in turn on one PC,
// --yes on a card that holds songs, generation IDs of commands run back to back.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cli/tests/run_zolaria.hpp"

using cli::testing::RunZolaria;
using cli::testing::TempFolder;
using cli::testing::ZolariaRun;

namespace {

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kDemo = std::string(ZOLARIA_SOURCE_DIR) + "/data/demo/";
const std::string kBell = kDemo + "morning-bell.mp3";
const std::string kWaltz = kDemo + "wrist-waltz.mp3";
const std::string kBlues = kDemo + "dock-blues.mp3";
const std::string kCidA = "1500004341524441001001020304A081";
const std::string kCidB = "1500004341524442001005060708B081";

using Titles = std::vector<std::string>;

class OwnerKeepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunZolaria({"card", "create", Image('A'), "--size", "4M", "--cid", kCidA}).exit_code, 0);
    ASSERT_EQ(RunZolaria({"card", "create", Image('B'), "--size", "4M", "--cid", kCidB}).exit_code, 0);
  }
  std::string Image(char card) const { return work_ / (std::string("card-") + card + ".img"); }
  ZolariaRun Run(char card, std::vector<std::string> args) {
    args.insert(args.begin(), {"--dock", "emulator:" + Image(card) + ",speed=instant"});
    return RunZolaria(args, {{"ZOLARIA_HOME", home_}, {"ZOLARIA_DOCK", ""}});
  }
  // The titles the list shows, with no question asked (--no answers any).
  Titles Listed(char card) {
    const ZolariaRun run = Run(card, {"--no", "list", "--json"});
    EXPECT_EQ(run.exit_code, 0) << card << ": " << run.err;
    EXPECT_FALSE(Contains(run.err, "VELTA Corvana")) << "no box for a card the PC knows: " << run.err;
    Titles titles;
    if (run.exit_code != 0) return titles;
    const nlohmann::json list = nlohmann::json::parse(run.out);
    for (const auto& song : list["songs"]) titles.push_back(song["title"]);
    return titles;
  }
  // The titles the card's own directory lists, from its image.
  Titles OnCard(char card) {
    const auto bytes = Bytes(Image(card));
    Titles titles;
    for (uint32_t k = 0; k < bytes[4]; ++k) {
      const char* title = reinterpret_cast<const char*>(bytes.data() + 0x200 + 128 * k + 8);
      titles.emplace_back(title, strnlen(title, 30));
    }
    return titles;
  }
  std::string RecordFile() const { return home_ + "/data/kavrodat0.id"; }
  std::string KeptFile(const std::string& cid) const { return home_ + "/data/kavrodat0-" + cid + ".id"; }
  // Songs a record file holds: its size says how many.
  static size_t FileSongs(const std::vector<uint8_t>& file) { return (file.size() - 336) / (732 + 128); }
  static std::string FileCid(const std::vector<uint8_t>& file) {
    std::string hex;
    for (size_t k = 8; k < 24 && k < file.size(); ++k) {
      static const char* const digits = "0123456789ABCDEF";
      hex += digits[file[k] >> 4];
      hex += digits[file[k] & 15];
    }
    return hex;
  }
  void ExpectEverything(const Titles& a, const Titles& b) {
    EXPECT_EQ(Listed('A'), a);
    EXPECT_EQ(Listed('B'), b);
    EXPECT_EQ(OnCard('A'), a);
    EXPECT_EQ(OnCard('B'), b);
    // Listing A and then B leaves B's file in use and A's kept.
    const auto current = Bytes(RecordFile());
    const auto kept_a = Bytes(KeptFile(kCidA));
    EXPECT_EQ(FileCid(current), kCidB);
    EXPECT_EQ(FileSongs(current), b.size());
    EXPECT_EQ(FileCid(kept_a), kCidA);
    EXPECT_EQ(FileSongs(kept_a), a.size());
  }

  TempFolder work_;
  const std::string home_ = work_ / "home";
};

TEST_F(OwnerKeepsTest, TwoWatchesUsedInTurnKeepEveryOnesSongs) {
  ZolariaRun run = Run('A', {"--yes", "add", kBell, kWaltz});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "the card held no songs and was initialised")) << run.err;
  run = Run('B', {"--yes", "add", kBlues});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ExpectEverything({"Morning Bell", "Wrist Waltz"}, {"Dock Blues"});

  // A again: its own file comes back, and --yes has no question to answer.
  run = Run('A', {"--yes", "delete", "1"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_FALSE(Contains(run.err, "VELTA Corvana")) << run.err;
  run = Run('A', {"--yes", "add", kBlues});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ExpectEverything({"Wrist Waltz", "Dock Blues"}, {"Dock Blues"});

  run = Run('B', {"--yes", "add", kBell, kWaltz});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  run = Run('B', {"--yes", "delete", "1"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  ExpectEverything({"Wrist Waltz", "Dock Blues"}, {"Morning Bell", "Wrist Waltz"});
}

TEST_F(OwnerKeepsTest, YesKeepsTheSongsOfACardThatHoldsSomeAndInitialisesOnlyOneThatHoldsNone) {
  ASSERT_EQ(Run('A', {"--yes", "add", kBell, kWaltz}).exit_code, 0);
  const auto card = Bytes(Image('A'));
  // The PC's record lost: --yes keeps the songs, rebuilding the record from the card.
  std::filesystem::remove(RecordFile());
  ZolariaRun run = Run('A', {"--yes", "list"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "The MMC holds 2 songs.")) << run.err;
  EXPECT_TRUE(Contains(run.err, "answered Yes (--yes): the songs are kept")) << run.err;
  EXPECT_TRUE(Contains(run.err, "zolaria: kept the card's 2 songs: the record file")) << run.err;
  EXPECT_TRUE(Contains(run.out, "Morning Bell")) << run.out;
  EXPECT_EQ(Bytes(Image('A')), card) << "keeping the songs only reads the card";
  EXPECT_EQ(FileSongs(Bytes(RecordFile())), 2u);

  // A record file cut short: nothing listed as if it held the card, and --yes keeps both songs.
  auto record = Bytes(RecordFile());
  record.resize(record.size() - 129);
  std::ofstream(RecordFile(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(record.data()), static_cast<std::streamsize>(record.size()));
  run = Run('A', {"--yes", "list"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "The PC data and MMC data are different. The MMC holds 2 songs.")) << run.err;
  EXPECT_TRUE(Contains(run.out, "Wrist Waltz")) << run.out;
  EXPECT_EQ(FileSongs(Bytes(RecordFile())), 2u);

  // Written elsewhere since (110): kept as well, and an add goes on after them.
  auto written = Bytes(Image('A'));
  written[72] ^= 0xFF;
  std::ofstream(Image('A'), std::ios::binary).write(reinterpret_cast<const char*>(written.data()),
                                                     static_cast<std::streamsize>(written.size()));
  run = Run('A', {"--yes", "add", kBlues});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "The PC data and MMC data are different. The MMC holds 2 songs.")) << run.err;
  EXPECT_EQ(OnCard('A'), (Titles{"Morning Bell", "Wrist Waltz", "Dock Blues"}));

  // --no, or no terminal to ask on, leaves all as it is.
  std::filesystem::remove(RecordFile());
  const auto before = Bytes(Image('A'));
  run = Run('A', {"list"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Contains(run.err, "--yes keeps the songs")) << run.err;
  EXPECT_EQ(Run('A', {"--no", "list"}).exit_code, 1);
  EXPECT_EQ(Bytes(Image('A')), before);
  EXPECT_FALSE(std::filesystem::exists(RecordFile()));

  // format is the one command whose --yes erases them: its own question asks about exactly that.
  run = Run('A', {"--yes", "format"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "The MMC will now be formatted. OK to continue?")) << run.err;
  EXPECT_EQ(OnCard('A'), Titles{});
  EXPECT_EQ(Listed('A'), Titles{});

  // An initialised card without songs, the record file another card's and its own file lost:
  // --yes initialises it.
  ASSERT_EQ(Run('B', {"--yes", "list"}).exit_code, 0);
  ASSERT_TRUE(std::filesystem::remove(KeptFile(kCidA)));
  run = Run('A', {"--yes", "list"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Contains(run.err, "Cannot verify the ID of the MMC. Initialize the MMC?")) << run.err;
  EXPECT_TRUE(Contains(run.err, "the card held no songs and was initialised")) << run.err;
}

TEST_F(OwnerKeepsTest, TwentyCommandsRunBackToBackWriteTwentyDifferentGenerationIds) {
  std::set<std::vector<uint8_t>> ids;
  for (int k = 0; k < 20; ++k) {
    const ZolariaRun run = Run('A', {"--yes", "format"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const auto card = Bytes(Image('A'));
    ids.insert(std::vector<uint8_t>(card.begin() + 72, card.begin() + 88));
  }
  EXPECT_EQ(ids.size(), 20u);
}

TEST_F(OwnerKeepsTest, AFailedAddNamesWhichSongsReachedTheWatch) {
  ASSERT_EQ(Run('A', {"--yes", "add", kBlues}).exit_code, 0);
  // A second song long enough for the watch to be taken out in the middle of it.
  auto big = Bytes(kBell);
  big.resize(300 * 1024, 0);
  const std::string long_song = work_ / "long bell.mp3";
  std::ofstream(long_song, std::ios::binary).write(reinterpret_cast<const char*>(big.data()),
                                                   static_cast<std::streamsize>(big.size()));
  std::vector<std::string> args = {"--dock", "emulator:" + Image('A') + ",speed=instant,remove_after=100000", "add",
                                   kWaltz, long_song};
  const ZolariaRun run = RunZolaria(args, {{"ZOLARIA_HOME", home_}, {"ZOLARIA_DOCK", ""}});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Contains(run.err, "Data writing to the MMC failed.")) << run.err;
  // The watch went with the connection: no directory was written, so neither is on it.
  EXPECT_TRUE(Contains(run.err, "zolaria: not on the watch (add them again): wrist-waltz.mp3, long bell.mp3")) << run.err;
  EXPECT_FALSE(Contains(run.err, "written before the failure")) << run.err;
  EXPECT_EQ(Listed('A'), Titles{"Dock Blues"});
}

// zolaria on a pseudo terminal (script), with `typed` as what the user types.
int OnTerminal(const std::string& home, const std::string& args, const std::string& typed, std::string& said) {
  TempFolder io;
  const std::string typed_path = io / "typed", said_path = io / "said";
  std::ofstream(typed_path) << typed;
  const std::string command = "ZOLARIA_HOME='" + home + "' ZOLARIA_DOCK= script -qefc \"'" + std::string(ZOLARIA_EXE) +
                              "' " + args + "\" /dev/null < '" + typed_path + "' > '" + said_path + "' 2>&1";
  const int status = std::system(command.c_str());
  std::ifstream in(said_path, std::ios::binary);
  said.assign(std::istreambuf_iterator<char>(in), {});
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(OwnerKeepsTest, OnATerminalTheSongsAreKeptOrErasedOnlyAsTyped) {
  if (std::system("command -v script > /dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a pseudo terminal";
  ASSERT_EQ(Run('A', {"--yes", "add", kBell, kWaltz}).exit_code, 0);
  const std::string dock = "--dock emulator:" + Image('A') + ",speed=instant";
  std::string said;
  for (const char* typed : {"\n", "n\n"}) {
    std::filesystem::remove(RecordFile());
    EXPECT_EQ(OnTerminal(home_, dock + " list", typed, said), 1) << said;
    EXPECT_TRUE(Contains(said, "[y/i/N]")) << said;
    EXPECT_EQ(OnCard('A'), (Titles{"Morning Bell", "Wrist Waltz"}));
  }
  EXPECT_EQ(OnTerminal(home_, dock + " list", "y\n", said), 0) << said;
  EXPECT_TRUE(Contains(said, "kept the card's 2 songs")) << said;
  std::filesystem::remove(RecordFile());
  EXPECT_EQ(OnTerminal(home_, dock + " list", "i\n", said), 0) << said;
  EXPECT_TRUE(Contains(said, "the songs it held are erased")) << said;
  EXPECT_EQ(OnCard('A'), Titles{});
}

}  // namespace
