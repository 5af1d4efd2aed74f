// The song commands end to end: zolaria run as a user runs it, against the emulated dock on a card
// image, with its own record file folder; the card image and the record file read back.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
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

const std::string kDemo = std::string(ZOLARIA_SOURCE_DIR) + "/data/demo/";
const std::string kWalker = std::string(ZOLARIA_SOURCE_DIR) + "/data/chardata/walker.chr";

class SongCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunZolaria({"card", "create", image_, "--size", "4M"}).exit_code, 0);
  }
  ZolariaRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--dock", "emulator:" + image_ + ",speed=instant"});
    return RunZolaria(args, {{"ZOLARIA_HOME", home_}, {"ZOLARIA_DOCK", ""}});
  }
  nlohmann::json List() {
    const ZolariaRun run = Run({"list", "--json"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return nlohmann::json::parse(run.out);
  }
  std::string RecordFile() const { return home_ + "/data/kavrodat0.id"; }

  TempFolder work_;
  const std::string image_ = work_ / "card.img";
  const std::string home_ = work_ / "home";
};

TEST_F(SongCommandsTest, AQuestionWithoutATerminalIsAnsweredNoAndSaysWhichOptionAnswersIt) {
  const auto blank = Bytes(image_);
  ZolariaRun run = Run({"list"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("VELTA Corvana Confirmation Messages: Cannot verify the ID of the MMC. Initialize the MMC?"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("there is no terminal to ask on; --yes answers Yes"), std::string::npos) << run.err;
  run = Run({"--no", "info"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("answered No (--no)"), std::string::npos) << run.err;
  EXPECT_EQ(Bytes(image_), blank) << "nothing changed on the card";
  EXPECT_FALSE(std::filesystem::exists(RecordFile()));

  run = Run({"--yes", "list"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("no songs on the watch"), std::string::npos);
  EXPECT_NE(run.out.find("total 4096 KB, free 4079 KB"), std::string::npos) << run.out;
  EXPECT_EQ(Bytes(RecordFile()).size(), 336u);
}

// A card whose directory the record file no longer matches (110) keeps its songs on the card:
// refused, list says what keeps them, adopt, instead of leaving initialising as the only way.
TEST_F(SongCommandsTest, ACardTheRecordFileNoLongerMatchesPointsToAdopt) {
  ASSERT_EQ(Run({"--yes", "format"}).exit_code, 0);
  ASSERT_EQ(Run({"add", kDemo + "morning-bell.mp3"}).exit_code, 0);
  {
    std::fstream card(image_, std::ios::binary | std::ios::in | std::ios::out);
    card.seekg(72);
    const int first = card.get();
    card.seekp(72);
    card.put(static_cast<char>(first ^ 0xFF));  // the generation ID, as another program's write leaves it
  }
  const auto before = Bytes(image_);
  const ZolariaRun run = Run({"--no", "list"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("The PC data and MMC data are different."), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\"zolaria adopt\" makes the record file again from the card and keeps them"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(Bytes(image_), before) << "nothing changed on the card";
}

TEST_F(SongCommandsTest, AddDownloadsTheGoodFilesAndNamesTheOnesItRefuses) {
  ASSERT_EQ(Run({"--yes", "format"}).exit_code, 0);
  const std::string junk = work_ / "not-a-song.mp3";
  std::ofstream(junk) << "this is not MPEG audio\n";
  ZolariaRun run = Run({"add", kDemo + "morning-bell.mp3", junk, kDemo + "dock-blues.mp3", "--character", kWalker});
  EXPECT_EQ(run.exit_code, 1) << "one file was refused";
  EXPECT_NE(run.err.find(junk), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("downloaded 2 of 3 files; the watch holds 2 songs"), std::string::npos) << run.out;

  const nlohmann::json list = List();
  ASSERT_EQ(list["songs"].size(), 2u);
  const auto& first = list["songs"][0];
  EXPECT_EQ(first["number"], 1);
  EXPECT_EQ(first["title"], "Morning Bell");
  EXPECT_EQ(first["artist"], "Zolaria Demo");
  EXPECT_EQ(first["album"], "Tones");
  EXPECT_EQ(first["source"], kDemo + "morning-bell.mp3");
  EXPECT_EQ(first["character"], kWalker);
  EXPECT_GT(first["play_time_ms"].get<uint32_t>(), 1000u);
  EXPECT_EQ(list["total_kb"], 4096);

  // On the card: each song's block holds the substitute header and then the file unchanged
  // (22.05 kHz MPEG-2, no ID3v2 tag); the walker pattern in the animation entries; the record
  // file holds the header and both songs.
  const auto card = Bytes(image_);
  for (int k = 0; k < 2; ++k) {
    const auto file = Bytes(list["songs"][k]["source"].get<std::string>());
    const uint32_t start = list["songs"][k]["start"];
    ASSERT_EQ(list["songs"][k]["length"].get<uint32_t>(), file.size() + 4);
    EXPECT_TRUE(std::equal(file.begin(), file.end(), card.begin() + start + 4)) << "song " << k;
    const auto walker = Bytes(kWalker);
    EXPECT_TRUE(std::equal(walker.begin(), walker.end(), card.begin() + 0x2200 + 128 * k));
  }
  EXPECT_EQ(Bytes(RecordFile()).size(), 336u + 2 * (732 + 128));
}

TEST_F(SongCommandsTest, DeleteMoveCharacterAndFormatChangeTheListAsAsked) {
  ASSERT_EQ(Run({"--yes", "format"}).exit_code, 0);
  ZolariaRun run = Run({"add", kDemo + "morning-bell.mp3", kDemo + "wrist-waltz.mp3", kDemo + "dock-blues.mp3"});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  run = Run({"move", "3", "1"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  nlohmann::json list = List();
  EXPECT_EQ(list["songs"][0]["title"], "Dock Blues");
  EXPECT_EQ(list["songs"][1]["title"], "Morning Bell");

  run = Run({"character", "2", kWalker});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(List()["songs"][1]["character"], kWalker);
  EXPECT_EQ(Bytes(image_)[0x2200 + 128], Bytes(kWalker)[0]) << "the frame count of the walker";
  run = Run({"character", "2", "none"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(List()["songs"][1]["character"].is_null());

  run = Run({"delete", "4"});
  EXPECT_EQ(run.exit_code, 2) << "there is no song 4";
  EXPECT_NE(run.err.find("numbered 1 to 3"), std::string::npos) << run.err;
  run = Run({"delete", "1", "3"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  list = List();
  ASSERT_EQ(list["songs"].size(), 1u);
  EXPECT_EQ(list["songs"][0]["title"], "Morning Bell");

  const auto before = Bytes(image_);
  run = Run({"--no", "format"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("The MMC will now be formatted. OK to continue?"), std::string::npos) << run.err;
  EXPECT_EQ(Bytes(image_), before);
  run = Run({"--yes", "format"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(List()["songs"].empty());
}

TEST_F(SongCommandsTest, InfoNamesTheCardAndItsRecordFile) {
  ASSERT_EQ(Run({"--yes", "format"}).exit_code, 0);
  const ZolariaRun run = Run({"info", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto info = nlohmann::json::parse(run.out);
  EXPECT_EQ(info["total_kb"], 4096);
  EXPECT_EQ(info["free_kb"], 4079);
  EXPECT_EQ(info["song_count"], 0);
  EXPECT_EQ(info["cid"].get<std::string>().size(), 32u);
  EXPECT_EQ(info["record_file"], RecordFile());
  // The generation ID is the one in the card's header block.
  const auto card = Bytes(image_);
  std::string generation;
  char two[3];
  for (int k = 72; k < 88; ++k) {
    std::snprintf(two, sizeof two, "%02x", card[k]);
    generation += two;
  }
  EXPECT_EQ(info["generation_id"], generation);
}

}  // namespace

namespace {

// zolaria on a pseudo terminal (script), with `typed` as what the user types.
int RunOnTerminal(const std::string& home, const std::string& args, const std::string& typed, std::string& said) {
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

TEST_F(SongCommandsTest, OnATerminalTheQuestionIsAskedAndTheAnswerTaken) {
  if (std::system("command -v script > /dev/null 2>&1") != 0) GTEST_SKIP() << "no script(1) for a pseudo terminal";
  const std::string dock = "--dock emulator:" + image_ + ",speed=instant";
  std::string said;
  EXPECT_EQ(RunOnTerminal(home_, dock + " list", "n\n", said), 1) << said;
  EXPECT_NE(said.find("Initialize the MMC?"), std::string::npos) << said;
  EXPECT_NE(said.find("[y/N]"), std::string::npos) << said;
  EXPECT_FALSE(std::filesystem::exists(RecordFile()));
  EXPECT_EQ(RunOnTerminal(home_, dock + " list", "y\n", said), 0) << said;
  EXPECT_NE(said.find("no songs on the watch"), std::string::npos) << said;
  EXPECT_EQ(Bytes(RecordFile()).size(), 336u);
}

}  // namespace

namespace {

// The table's columns are counted in the cells a terminal gives each character: a title with
// accented letters (two bytes each in UTF-8) once pushed the rest of its row to the right.
TEST_F(SongCommandsTest, ListColumnsLineUpForTitlesWithAccentedLetters) {
  ASSERT_EQ(Run({"--yes", "format"}).exit_code, 0);
  // The demo song with an ID3 version 1 tag of Latin-1 texts.
  auto bytes = Bytes(kDemo + "morning-bell.mp3");
  if (bytes.size() >= 128 && std::equal(bytes.end() - 128, bytes.end() - 125, "TAG")) bytes.resize(bytes.size() - 128);
  std::string tag(128, '\0');
  const auto put = [&tag](size_t at, const std::string& text) { tag.replace(at, text.size(), text); };
  put(0, "TAG");
  put(3, "Caf\xE9 Ol\xE9 \xE0 l\xE0");  // Café Olé à là
  put(33, "\xC9" "cole Pr\xE9s");        // École Prés
  put(63, "Tones");
  tag[127] = static_cast<char>(255);
  bytes.insert(bytes.end(), tag.begin(), tag.end());
  const std::string accented = work_ / "accented.mp3";
  std::ofstream(accented, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_EQ(Run({"add", kDemo + "dock-blues.mp3", accented}).exit_code, 0);

  const ZolariaRun run = Run({"list"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> rows;
  for (size_t at = 0, end; (end = run.out.find('\n', at)) != std::string::npos; at = end + 1)
    rows.push_back(run.out.substr(at, end - at));
  ASSERT_GE(rows.size(), 3u) << run.out;
  // The column where each row's artist starts, counted in characters (UTF-8 lead bytes).
  const auto column_of = [](const std::string& row, const std::string& text) {
    const size_t at = row.find(text);
    size_t cells = 0;
    for (size_t i = 0; i < at && at != std::string::npos; ++i) cells += (static_cast<unsigned char>(row[i]) & 0xC0) != 0x80;
    return at == std::string::npos ? std::string::npos : cells;
  };
  ASSERT_NE(rows[2].find("Caf\xC3\xA9 Ol\xC3\xA9"), std::string::npos) << rows[2];
  EXPECT_EQ(column_of(rows[2], "\xC3\x89" "cole"), column_of(rows[1], "Zolaria Demo")) << run.out;
  EXPECT_EQ(column_of(rows[2], "Tones"), column_of(rows[1], "Tones")) << run.out;
  EXPECT_EQ(column_of(rows[0], "artist"), column_of(rows[1], "Zolaria Demo")) << run.out;
}

}  // namespace
