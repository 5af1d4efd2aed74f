// pull, adopt, update --verify and add --verify end to end on the emulated dock: the card image
// and the record file read back after each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

// Reads the whole file as raw bytes. A path that cannot be opened gives an empty vector, so a song
// that was not pulled shows up as a mismatch against its non-empty original.
std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Replaces the file's whole content. The stream is a temporary that closes at the end of the
// statement, so the bytes are on disk before the next command opens the file.
void Put(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kDemo = std::string(ZOLARIA_SOURCE_DIR) + "/data/demo/";
const std::string kWalker = std::string(ZOLARIA_SOURCE_DIR) + "/data/chardata/walker.chr";
// Bytes the record file grows by for a song: 860. With the fixed 336 bytes in front, three songs
// make 336 + 3 * 860 = 2916 bytes and two make 2056, which is how the tests tell how many songs
// were recorded.
constexpr size_t kRecordFileSong = 732 + 128;

// Gives a test its own formatted 4 MB card image, home folder and output folder. State passes from
// one command to the next only through files, so a test can alter the card or the record file
// between two runs and see how the next command takes it.
class BeyondCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunZolaria({"card", "create", image_, "--size", "4M"}).exit_code, 0);
    ASSERT_EQ(Run({"--yes", "format"}).exit_code, 0);
    // A demo song behind a 267-byte ID3v2 tag: the card gets it from byte 267 on.
    std::vector<uint8_t> tagged = {'I', 'D', '3', 3, 0, 0, 0, 0, 2, 1};
    // The last four tag bytes, 0 0 2 1, are an ID3v2 size with seven bits to the byte: 2 * 128 + 1
    // = 257. The 10-byte tag header is not counted in it, so the audio begins at 267.
    tagged.resize(267, 0);
    const auto bell = Bytes(kDemo + "morning-bell.mp3");
    tagged.insert(tagged.end(), bell.begin(), bell.end());
    Put(tagged_, tagged);
    std::filesystem::create_directories(out_);
  }
  // `faults`: more emulator options, each led by a comma.
  ZolariaRun Run(std::vector<std::string> args, const std::string& faults = "") {
    // Faults join the emulator's option string for this one command; a later Run without them
    // works on the same image with a dock that behaves. The dock option goes in front of the
    // subcommand, so callers pass just the command and its arguments.
    args.insert(args.begin(), {"--dock", "emulator:" + image_ + ",speed=instant" + faults});
    return RunZolaria(args, {{"ZOLARIA_HOME", home_}, {"ZOLARIA_DOCK", ""}});
  }
  // Goes through the command's own JSON output, so the tests see the songs as a user would. A
  // failing list is reported with its error text and gives a null value instead of a parse
  // exception.
  nlohmann::json List() {
    const ZolariaRun run = Run({"list", "--json"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.exit_code == 0 ? nlohmann::json::parse(run.out) : nlohmann::json();
  }
  // Fixes the numbering the tests rely on: song 1 is Dock Blues, song 2 is Morning Bell from the
  // tagged file, song 3 is Wrist Waltz.
  void AddThree() {
    const ZolariaRun run = Run({"add", "--verify", kDemo + "dock-blues.mp3", tagged_, kDemo + "wrist-waltz.mp3"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    ASSERT_TRUE(Contains(run.out, "verified 3 of 3 songs and the directory")) << run.out;
  }
  // Changes the image behind the program's back, between two commands. XOR with 0xFF turns over
  // all eight bits, so the byte differs whatever it held, and a second flip at the same place
  // would restore it.
  void FlipCardByte(size_t at) {
    auto card = Bytes(image_);
    card[at] ^= 0xFF;
    Put(image_, card);
  }
  std::string RecordFile() const { return home_ + "/data/kavrodat0.id"; }

  // Members are initialised in the order of declaration, and the four paths below are built from
  // work_, so it has to stay first.
  TempFolder work_;
  const std::string image_ = work_ / "card.img";
  const std::string home_ = work_ / "home";
  const std::string out_ = work_ / "out";
  const std::string tagged_ = work_ / "tagged bell.mp3";
};

// Pulling takes the songs from the card and names them after their source files. The tagged song
// comes back without its first 267 bytes, since the ID3v2 tag never went to the card.
TEST_F(BeyondCommandsTest, PulledSongsAreTheirFilesFromTheAudioOffsetOnAndNothingIsOverwritten) {
  AddThree();
  ZolariaRun run = Run({"pull", "--all", "--to", out_});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Bytes(out_ + "/dock-blues.mp3"), Bytes(kDemo + "dock-blues.mp3"));
  EXPECT_EQ(Bytes(out_ + "/wrist-waltz.mp3"), Bytes(kDemo + "wrist-waltz.mp3"));
  const auto tagged = Bytes(tagged_);
  EXPECT_EQ(Bytes(out_ + "/tagged bell.mp3"), std::vector<uint8_t>(tagged.begin() + 267, tagged.end()));

  Put(out_ + "/dock-blues.mp3", {'m', 'i', 'n', 'e'});
  run = Run({"pull", "1", "3", "--to", out_});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Contains(run.err, out_ + "/dock-blues.mp3 is there already (--force replaces it)")) << run.err;
  EXPECT_EQ(Bytes(out_ + "/dock-blues.mp3"), std::vector<uint8_t>({'m', 'i', 'n', 'e'}));
  run = Run({"pull", "1", "--to", out_, "--force"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(Bytes(out_ + "/dock-blues.mp3"), Bytes(kDemo + "dock-blues.mp3"));

  // Status 2 is for a request that makes no sense, such as a number past the last song or song
  // numbers together with --all. The refused overwrite above was a proper request that could not
  // be carried out, hence status 1 there.
  EXPECT_EQ(Run({"pull", "4", "--to", out_}).exit_code, 2) << "no song 4";
  EXPECT_EQ(Run({"pull", "1", "--all"}).exit_code, 2);
}

TEST_F(BeyondCommandsTest, AdoptKeepsTheSongsOfACardTheRecordFileDoesNotDescribe) {
  AddThree();
  ASSERT_EQ(Run({"character", "2", kWalker}).exit_code, 0);
  // Taken after the walker went to song 2, so that the comparison after adopt covers the character
  // patterns as well as the songs.
  const auto card = Bytes(image_);
  const auto before = List();
  // Without its record file the home folder is like that of a PC that has never seen this card,
  // while the card itself is whole.
  std::filesystem::remove(RecordFile());

  // Without adopt the question offers to keep the card's songs.
  ZolariaRun run = Run({"--no", "list"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Contains(run.err, "Cannot verify the ID of the MMC. The MMC holds 3 songs.\nKeep them and rebuild the PC "
                                "data from the MMC?"))
      << run.err;

  run = Run({"adopt"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "adopted the card's 3 songs")) << run.out;
  EXPECT_EQ(Bytes(image_), card) << "adopting only reads the card";
  EXPECT_EQ(Bytes(RecordFile()).size(), 336 + 3 * kRecordFileSong);
  // Adopting twice is harmless: once the records match the card, the command succeeds and says
  // that nothing changed.
  run = Run({"adopt"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(Contains(run.out, "already describes this card; nothing changed")) << run.out;

  const auto after = List();
  ASSERT_EQ(after["songs"].size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    for (const char* field : {"title", "artist", "album", "start", "length", "play_time_ms"})
      EXPECT_EQ(after["songs"][k][field], before["songs"][k][field]) << k << " " << field;
    // The card does not tell which file a song came from, so source stays empty after adopting.
    // That is why the pull below has to make up a name from artist and title instead of using
    // "tagged bell.mp3".
    EXPECT_EQ(after["songs"][k]["source"], "");
  }
  // Pulled by artist and title, the same bytes.
  run = Run({"pull", "2", "--to", out_});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto tagged = Bytes(tagged_);
  EXPECT_EQ(Bytes(out_ + "/Zolaria Demo - Morning Bell.mp3"), std::vector<uint8_t>(tagged.begin() + 267, tagged.end()));

  // Kept, moved, given characters and deleted as any other song; the walker stays with song 2.
  ASSERT_EQ(Run({"move", "3", "2"}).exit_code, 0);
  // Patterns lie 128 bytes apart from 0x2200 on, in song order. Moving song 3 to place 2 pushes
  // Morning Bell to place 3, so the pattern once at 0x2280 must now be found at 0x2300.
  EXPECT_TRUE(std::equal(card.begin() + 0x2200 + 128, card.begin() + 0x2200 + 256, Bytes(image_).begin() + 0x2200 + 256))
      << "the adopted pattern moved with its song";
  ASSERT_EQ(Run({"character", "1", kWalker}).exit_code, 0);
  // The order is now Dock Blues, Wrist Waltz, Morning Bell. Deleting number 2 drops Wrist Waltz
  // and brings Morning Bell back to place 2, with its pattern following it down to 0x2280.
  ASSERT_EQ(Run({"delete", "2"}).exit_code, 0);
  const auto last = List();
  ASSERT_EQ(last["songs"].size(), 2u);
  EXPECT_EQ(last["songs"][0]["title"], "Dock Blues");
  EXPECT_EQ(last["songs"][1]["title"], "Morning Bell");
  const auto walker = Bytes(kWalker);
  const auto now = Bytes(image_);
  // Both remaining songs carry the walker: Dock Blues got it from the command above, Morning Bell
  // kept it from before the card was adopted.
  EXPECT_TRUE(std::equal(walker.begin(), walker.end(), now.begin() + 0x2200));
  EXPECT_TRUE(std::equal(walker.begin(), walker.end(), now.begin() + 0x2200 + 128));
  EXPECT_EQ(Bytes(RecordFile()).size(), 336 + 2 * kRecordFileSong);
  // The remaining songs have no source file to be compared with, and the verify still has to
  // succeed.
  EXPECT_EQ(Run({"update", "--verify"}).exit_code, 0);
}

TEST_F(BeyondCommandsTest, AdoptTakesOverACardWrittenElsewhereAndRefusesOneThatDoesNotHoldTogether) {
  AddThree();
  // Written elsewhere since (message 110): adopted.
  FlipCardByte(72);
  ZolariaRun run = Run({"adopt"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(List()["songs"].size(), 3u);

  // Counts that differ: refused, nothing changed.
  auto card = Bytes(image_);
  // The header holds the song count twice, at bytes 4 and 10. Changing just the second leaves 3
  // against 2, and adopt cannot tell which to believe.
  card[10] = 2;
  Put(image_, card);
  // With no record file beforehand, the check at the end can show that a refused adopt does not
  // leave one behind.
  std::filesystem::remove(RecordFile());
  run = Run({"adopt"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Contains(run.err, "The songs of the MMC cannot be kept: the MMC's header gives two different song counts (3 and 2). Nothing was changed."))
      << run.err;
  EXPECT_EQ(Bytes(image_), card);
  EXPECT_FALSE(std::filesystem::exists(RecordFile()));
}

TEST_F(BeyondCommandsTest, VerifyFindsASongWhoseBytesDifferFromItsFile) {
  AddThree();
  const auto list = List();
  const auto record_file = Bytes(RecordFile());
  ZolariaRun run = Run({"update", "--verify"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "verified 3 of 3 songs and the directory")) << run.out;

  const uint32_t start = list["songs"][2]["start"];
  // The reported position counts from the song's start on the card. A 4-byte header stands there
  // before the file's own bytes, so byte 1000 of the block is byte 996 of the file.
  FlipCardByte(start + 1000);
  run = Run({"update", "--verify"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Contains(run.err, "song 3 (Wrist Waltz): the card's bytes differ from " + kDemo + "wrist-waltz.mp3 at byte 1000"))
      << run.err;
  EXPECT_EQ(Bytes(RecordFile()), record_file) << "a verify that wrote nothing changes nothing";

  // Index entries are 128 bytes each from 0x200 on. Song 3's byte is still flipped here, so this
  // run meets both kinds of damage and must name the directory entry too, not stop at the song
  // data.
  FlipCardByte(0x200 + 8);  // song 1's title in the index
  run = Run({"update", "--verify"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Contains(run.err, "the song index entry of song 1 read back differs")) << run.err;
}

// The dock spoils a byte of the second song's data, later one of the song index: each is read
// back as it is written, named, and fails the command; only what read back as written is listed.
TEST_F(BeyondCommandsTest, AddVerifyLeavesASongThatReadsBackOtherwisePendingAndFailsOnADirectoryThatDiffers) {
  const auto blues = Bytes(kDemo + "dock-blues.mp3"), waltz = Bytes(kDemo + "wrist-waltz.mp3");
  // First fit on the empty card; the demo songs are MPEG-2, behind a 4-byte substitute header.
  const size_t second = 0x4200 + (4 + blues.size() + 511) / 512 * 512;
  ZolariaRun run = Run({"add", "--verify", kDemo + "dock-blues.mp3", tagged_, kDemo + "wrist-waltz.mp3"},
                       ",corrupt_at=" + std::to_string(second + 5000));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Contains(run.err, "song 2 (Morning Bell) from " + tagged_ +
                                    ": the bytes read back from the watch differ from those written; the song stays "
                                    "pending and is not on the watch"))
      << run.err;
  // The damage stays with song 2: its neighbours must not be named, and they are downloaded
  // although the command as a whole fails.
  EXPECT_FALSE(Contains(run.err, "song 1 (")) << run.err;
  EXPECT_FALSE(Contains(run.err, "song 3 (")) << run.err;
  EXPECT_TRUE(Contains(run.out, "verified 2 of 3 songs and the directory")) << run.out;
  EXPECT_TRUE(Contains(run.err, "1 songs were not downloaded")) << run.err;

  const auto list = List();
  ASSERT_EQ(list["songs"].size(), 2u);
  EXPECT_EQ(list["songs"][0]["title"], "Dock Blues");
  EXPECT_EQ(list["songs"][1]["title"], "Wrist Waltz");
  const uint32_t waltz_start = list["songs"][1]["start"];
  // The space of the failed song is not handed to the next one in the same run. Song 3 was placed
  // as if song 2 had stayed.
  EXPECT_GT(waltz_start, second) << "song 3 went behind the block song 2 held";
  auto card = Bytes(image_);
  // Both copies of the count must leave the pending song out; a card on which they differ is one
  // that adopt refuses.
  EXPECT_EQ(card[4], 2) << "the header counts two songs";
  EXPECT_EQ(card[10], 2);
  // The comparison starts 4 bytes into the block to pass over the substitute header, which is not
  // part of the file.
  EXPECT_TRUE(std::equal(blues.begin(), blues.end(), card.begin() + 0x4200 + 4));
  EXPECT_TRUE(std::equal(waltz.begin(), waltz.end(), card.begin() + waltz_start + 4));
  EXPECT_EQ(Bytes(RecordFile()).size(), 336 + 2 * kRecordFileSong);
  // The pending song is in neither the record file nor the index, so a verify on a dock without
  // faults finds two songs out of two and nothing amiss.
  run = Run({"update", "--verify"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "verified 2 of 2 songs and the directory")) << run.out;

  // Song 3's index entry spoilt: the header block is not written over it, so the card and the
  // record file still describe the two songs.
  const auto header = std::vector<uint8_t>(card.begin(), card.begin() + 512);
  const auto record_file = Bytes(RecordFile());
  // Entry 3 starts at 0x200 + 2 * 128 = 768, and its ninth byte, at 776, is the one spoilt. The
  // song data itself is written and read back well, so the output counts 1 of 1 songs and faults
  // the directory alone.
  run = Run({"add", "--verify", tagged_}, ",corrupt_at=" + std::to_string(0x200 + 2 * 128 + 8));
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Contains(run.err, "Writing of the song index failed.")) << run.err;
  EXPECT_TRUE(Contains(run.err, "the song index read back from the watch differs from the one written")) << run.err;
  EXPECT_TRUE(Contains(run.out, "verified 1 of 1 songs; the directory differs")) << run.out;
  card = Bytes(image_);
  // The header carries the song count. As long as it is the old one, the card still says two songs
  // and the spoilt third entry is not counted.
  EXPECT_TRUE(std::equal(header.begin(), header.end(), card.begin()));
  EXPECT_EQ(Bytes(RecordFile()), record_file);
  EXPECT_EQ(List()["songs"].size(), 2u);
}

TEST_F(BeyondCommandsTest, SyncAddsWhatIsMissingInNameOrderAndWritesNothingWhenThePlanDoesNotFit) {
  // This song is on the card but not in the folder. A plain sync must keep it; with --delete it
  // has to go.
  ASSERT_EQ(Run({"add", kDemo + "morning-bell.mp3"}).exit_code, 0);
  const std::string folder = work_ / "folder";
  std::filesystem::create_directories(folder);
  // Copied in the opposite order to their names, and with names unlike their titles, so the order
  // of the plan can be traced to the file names.
  std::filesystem::copy_file(kDemo + "wrist-waltz.mp3", folder + "/b-waltz.mp3");
  std::filesystem::copy_file(kDemo + "dock-blues.mp3", folder + "/a-blues.mp3");
  std::ofstream(folder + "/junk.mp3") << "not MPEG audio";
  // Good songs under names the folder tree never offers as MP3 files: a hidden one, one whose
  // extension only starts with mp3, one spelt Mp3.
  std::filesystem::copy_file(kDemo + "dock-blues.mp3", folder + "/.hidden.mp3");
  std::filesystem::copy_file(kDemo + "dock-blues.mp3", folder + "/weird.mp3x");
  std::filesystem::copy_file(kDemo + "dock-blues.mp3", folder + "/mixed.Mp3");
  const auto card = Bytes(image_);

  ZolariaRun run = Run({"sync", folder, "--dry-run"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "keep 1 songs\nadd a-blues.mp3\nadd b-waltz.mp3\n")) << run.out;
  // A file that is no MP3 is named on the error stream and skipped. It does not fail the sync,
  // whose status stays 0.
  EXPECT_TRUE(Contains(run.err, folder + "/junk.mp3: That file is too short to be an MP3 file; left out")) << run.err;
  EXPECT_EQ(Bytes(image_), card) << "a dry run writes nothing";

  run = Run({"sync", folder});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  nlohmann::json list = List();
  ASSERT_EQ(list["songs"].size(), 3u);
  // The song already there keeps its place, and the new ones follow in the order the dry run
  // announced.
  EXPECT_EQ(list["songs"][0]["title"], "Morning Bell");
  EXPECT_EQ(list["songs"][1]["title"], "Dock Blues");
  EXPECT_EQ(list["songs"][2]["title"], "Wrist Waltz");
  EXPECT_EQ(Bytes(RecordFile()).size(), 336 + 3 * kRecordFileSong);
  // A second sync of the same folder has nothing left to add, which shows that the songs just
  // written are recognised as the folder's files.
  run = Run({"sync", folder});
  EXPECT_TRUE(Contains(run.out, "the watch already holds the folder's songs")) << run.out;

  run = Run({"sync", folder, "--delete"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "remove 1 Morning Bell")) << run.out;
  list = List();
  ASSERT_EQ(list["songs"].size(), 2u);
  EXPECT_EQ(list["songs"][0]["title"], "Dock Blues");

  // Two files of 2.5 MB on a 4 MB card: the second does not fit, so neither is written.
  auto big = Bytes(kDemo + "morning-bell.mp3");
  // 2500 * 1024 is 2,560,000 bytes, and the 4-byte header takes the song just past that, hence the
  // 2501 KB in the message. Two of them exceed the card's 4,194,304 bytes. The first would fit
  // alone, so a sync that wrote while it planned would change the image.
  big.resize(2500 * 1024, 0);
  Put(folder + "/c-big.mp3", big);
  Put(folder + "/d-big.mp3", big);
  const auto before = Bytes(image_);
  run = Run({"sync", folder});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Contains(run.out, "does not fit: d-big.mp3: needs 2501 KB")) << run.out;
  EXPECT_TRUE(Contains(run.err, "nothing was written")) << run.err;
  EXPECT_EQ(Bytes(image_), before);
}

// The whole way round: songs added and verified, pulled, the record file lost and the card
// adopted, verified again, and synced with the pulled files, which it already holds.
TEST_F(BeyondCommandsTest, APulledAdoptedVerifiedAndSyncedCardComesRoundWhole) {
  AddThree();
  ASSERT_EQ(Run({"pull", "--all", "--to", out_}).exit_code, 0);
  const auto card = Bytes(image_);
  // The record file goes only after the first pull, so that pull could still use the source names
  // while the later one cannot.
  std::filesystem::remove(RecordFile());
  ASSERT_EQ(Run({"adopt"}).exit_code, 0);
  ZolariaRun run = Run({"update", "--verify"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "and the directory")) << run.out;

  // The adopted songs have no source path, and one pulled file lacks the tag its original had, yet
  // the three must be matched to the card. With --delete, a song left unmatched would be removed.
  run = Run({"sync", out_, "--delete"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "keep 3 songs\n")) << run.out;
  EXPECT_TRUE(Contains(run.out, "the watch already holds the folder's songs")) << run.out;
  // The snapshot dates from before adopt, so this covers the adopt, the verify and the sync
  // together.
  EXPECT_EQ(Bytes(image_), card) << "nothing to write";

  // A fresh folder keeps the two sets apart: the first pull used file names, this one artist and
  // title, and the bytes must agree in pairs.
  const std::string again = work_ / "again";
  std::filesystem::create_directories(again);
  ASSERT_EQ(Run({"pull", "--all", "--to", again}).exit_code, 0);
  for (const char* name : {"dock-blues.mp3", "wrist-waltz.mp3"})
    EXPECT_EQ(Bytes(again + "/Zolaria Demo - " + (name[0] == 'd' ? std::string("Dock Blues") : std::string("Wrist Waltz")) + ".mp3"),
              Bytes(out_ + "/" + name));
  EXPECT_EQ(Bytes(again + "/Zolaria Demo - Morning Bell.mp3"), Bytes(out_ + "/tagged bell.mp3"));
}

// A file above 128 kbit/s is refused as it is and taken once transcoded, with its tag.
TEST_F(BeyondCommandsTest, TranscodeMakesAFileAboveTheWatchsRateDownloadable) {
  // Without the encoder there is no input to test, so the test is skipped and not failed.
  if (std::system("command -v lame >/dev/null 2>&1") != 0) GTEST_SKIP() << "the lame program makes the 192 kbit/s file";
  // Two seconds of 16-bit stereo: 44100 frames a second, 4 bytes a frame, 352,800 bytes in all.
  std::vector<uint8_t> raw(44100 * 4 * 2);
  // The four bytes of a frame share a value that depends on the frame number alone, so the input
  // is the same on each run: frame 1 gives 37, frame 7 gives 259 % 251 = 8.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>((i / 4) * 37 % 251);
  const std::string pcm = work_ / "tone.raw", loud = work_ / "loud.mp3";
  Put(pcm, raw);
  ASSERT_EQ(std::system(("lame --quiet -r -s 44.1 --bitwidth 16 -b 192 --cbr '" + pcm + "' '" + loud + "' 2>/dev/null").c_str()), 0);
  auto file = Bytes(loud);
  std::vector<uint8_t> tag(128, 0);
  // An ID3v1 tag is the last 128 bytes of a file: "TAG", then the title. The 12 bytes copied are
  // those 3 and the 9 of "Loud Song"; the zeros already there end the title and leave the other
  // fields empty.
  std::memcpy(tag.data(), "TAGLoud Song", 12);
  file.insert(file.end(), tag.begin(), tag.end());
  Put(loud, file);

  ZolariaRun run = Run({"add", loud});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(List()["songs"].size(), 0u);
  EXPECT_EQ(Run({"add", "--rate", "96", loud}).exit_code, 2) << "--rate goes with --transcode";
  // 100 kbit/s is not one of the MP3 bit rates, so it is turned down as a usage error before the
  // file matters.
  EXPECT_EQ(Run({"add", "--transcode", "--rate", "100", loud}).exit_code, 2);

  run = Run({"add", "--transcode", "--rate", "96", "--verify", loud});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, loud + ": transcoded at 96 kbit/s")) << run.out;
  const auto list = List();
  ASSERT_EQ(list["songs"].size(), 1u);
  EXPECT_EQ(list["songs"][0]["title"], "Loud Song");
  // The encoder pads the sound to whole frames, each 1152 samples or about 26 ms at 44.1 kHz, so
  // the length is near 2000 ms but not exact. The 150 ms leave room for five such frames.
  EXPECT_NEAR(list["songs"][0]["play_time_ms"].get<double>(), 2000.0, 150.0);
  // The card's block is a 96 kbit/s MPEG-1 frame header, then the tag at the song's end.
  const auto card = Bytes(image_);
  const uint32_t start = list["songs"][0]["start"], length = list["songs"][0]["length"];
  EXPECT_EQ(card[start], 0xFF);
  // The upper four bits of the third header byte hold the bit-rate index. Here the block opens
  // with the song's own frame header, with no substitute in front as for the MPEG-2 demo songs.
  EXPECT_EQ(card[start + 2] >> 4, 7) << "bit-rate index 7: 96 kbit/s";
  EXPECT_TRUE(std::equal(tag.begin(), tag.end(), card.begin() + start + length - 128));
  // The song's source is the owner's own file; its copy is in the cache, the song pulled back
  // under the file's own name.
  EXPECT_EQ(list["songs"][0]["source"].get<std::string>(), loud);
  // Counts the entries of the cache folder: one transcoded copy, and nothing left over from the
  // three attempts refused above.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home_ + "/cache/transcoded"),
                          std::filesystem::directory_iterator()),
            1);
  ASSERT_EQ(Run({"pull", "1", "--to", out_}).exit_code, 0);
  // The pulled file is as long as the card's block: the transcoded sound and the 128-byte tag,
  // which length includes.
  EXPECT_EQ(Bytes(out_ + "/loud.mp3").size(), length);
}

}  // namespace
