// An owner's library as it is (made at test time with ffmpeg and lame: FLAC, Ogg, Opus, M4A, WAV
// with tags, ID3v2-only MP3s, VBR, a 192 kbit/s MP3, playlists) added to the emulated watch and
// checked on its card, read back by a real decoder, verified and pulled.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/tests/run_zolaria.hpp"

using cli::testing::RunZolaria;
using cli::testing::TempFolder;
using cli::testing::ZolariaRun;
namespace fs = std::filesystem;

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

const std::string kLibrary = ZOLARIA_LIBRARY_FIXTURES;

// A command of the shell, its standard output and error kept apart.
ZolariaRun Shell(const std::string& command) {
  static int runs = 0;
  const fs::path base = fs::temp_directory_path() / ("zolaria-library-test-" + std::to_string(::getpid()) + "-" +
                                                     std::to_string(++runs));
  const std::string out = base.string() + ".out", err = base.string() + ".err";
  const int status = std::system((command + " >'" + out + "' 2>'" + err + "' </dev/null").c_str());
  ZolariaRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const auto text = [](const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  run.out = text(out);
  run.err = text(err);
  fs::remove(out);
  fs::remove(err);
  return run;
}

// ms of audio a full decode of the fixture gave, at its own rate.
double DecodedMs(const std::string& name, double rate = 44100) {
  std::ifstream in(kLibrary + "/" + name + ".samples");
  double samples = 0;
  in >> samples;
  return samples * 1000 / rate;
}

// What ffmpeg makes of an MP3: its duration and bit rate, or -1 when it cannot decode it whole.
struct Decoded {
  double seconds = -1;
  long bit_rate = -1;
};
Decoded Decode(const std::string& path) {
  const ZolariaRun run = Shell("ffprobe -v error -show_entries format=duration,bit_rate:stream=codec_name "
                                           "-of default=noprint_wrappers=1 '" + path + "'");
  Decoded d;
  if (run.exit_code != 0 || !Contains(run.out, "codec_name=mp3")) return d;
  const ZolariaRun decode = Shell("ffmpeg -nostdin -v error -xerror -i '" + path + "' -f null -");
  if (decode.exit_code != 0) return d;
  const size_t at = run.out.find("duration="), rate = run.out.find("bit_rate=");
  if (at != std::string::npos) d.seconds = std::atof(run.out.c_str() + at + 9);
  if (rate != std::string::npos) d.bit_rate = std::atol(run.out.c_str() + rate + 9);
  return d;
}

class LibraryTest : public ::testing::Test {
 protected:
  static inline ZolariaRun made_;
  // Made once; a failure is each case's own (an assertion in the suite's set-up would only
  // mark the cases skipped).
  static void SetUpTestSuite() { made_ = Shell("bash '" ZOLARIA_LIBRARY_SCRIPT "' '" + kLibrary + "'"); }
  void SetUp() override {
    ASSERT_EQ(made_.exit_code, 0) << "the fixture library could not be made: " << made_.err;
    ASSERT_TRUE(fs::is_directory(kLibrary));
    ASSERT_EQ(RunZolaria({"card", "create", image_, "--size", "8M"}).exit_code, 0);
    ASSERT_EQ(Run({"--yes", "format"}).exit_code, 0);
    fs::create_directories(out_);
    fs::create_directories(music_);
    for (const auto& entry : fs::directory_iterator(kLibrary))
      if (entry.path().extension() != ".samples") fs::copy_file(entry.path(), music_ / entry.path().filename());
  }
  ZolariaRun Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"--dock", "emulator:" + image_ + ",speed=instant"});
    return RunZolaria(args, {{"ZOLARIA_HOME", home_}, {"ZOLARIA_DOCK", ""}});
  }
  nlohmann::json List() {
    const ZolariaRun run = Run({"list", "--json"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return run.exit_code == 0 ? nlohmann::json::parse(run.out) : nlohmann::json();
  }
  std::string Song(const std::string& name) const { return (music_ / name).string(); }
  size_t CachedCopies() const {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(home_ + "/cache/transcoded", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }

  TempFolder work_;
  const std::string image_ = work_ / "card.img";
  const std::string home_ = work_ / "home";
  const std::string out_ = work_ / "out";
  const fs::path music_ = fs::path(work_ / "music");
};

struct Expected {
  const char* file;
  const char* action;
  const char* title;   // UTF-8 of the watch's Latin-1 text
  const char* artist;
  double decoded_ms;
};

TEST_F(LibraryTest, EveryFormatReachesTheCardWithItsTitlesAndTimesAsAnMp3ADecoderReads) {
  const std::vector<Expected> expected = {
      {"song-flac.flac", "transcoded", "Flac L\xC3\xB3" "dz", "\xC3\x89mile Zo\xC3\xAB", DecodedMs("song-flac.flac")},
      {"song-ogg.ogg", "transcoded", "Ogg Vorbis Song", "\xC3\x89mile Zo\xC3\xAB", DecodedMs("song-ogg.ogg")},
      {"song-opus.opus", "transcoded", "Opus Song", "\xC3\x89mile Zo\xC3\xAB", DecodedMs("song-opus.opus", 48000)},
      {"song-m4a.m4a", "transcoded", "M4A Song", "\xC3\x89mile Zo\xC3\xAB", DecodedMs("song-m4a.m4a")},
      {"song-wav.wav", "transcoded", "Wave Song", "\xC3\x89mile Zo\xC3\xAB", DecodedMs("song-wav.wav", 48000)},
      {"song-192.mp3", "transcoded", "Too Loud", "Band", DecodedMs("song-192.mp3")},
      {"song-v23-latin1.mp3", "added", "Plain Latin", "Plain Artist", DecodedMs("song-v23-latin1.mp3")},
      {"song-v23-utf16.mp3", "added", "Chaykovskiy \"Live\"", "Dvor\xC3\xA1k", DecodedMs("song-v23-utf16.mp3")},
      {"song-v24-utf8.mp3", "added", "\xC3\x9Cn\xC3\xAF" "code One", "Sm\xC3\xB8rrebr\xC3\xB8" "d", DecodedMs("song-v24-utf8.mp3")},
      {"song-vbr-xing.mp3", "added", "song-vbr-xing", "", DecodedMs("song-vbr-xing.mp3")},
      {"song-vbr-vbri.mp3", "added", "song-vbr-vbri", "", DecodedMs("song-vbr-vbri.mp3")},
  };
  std::vector<std::string> args = {"add", "--transcode", "--json"};
  for (const auto& e : expected) args.push_back(Song(e.file));
  const ZolariaRun run = Run(args);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto report = nlohmann::json::parse(run.out);
  ASSERT_EQ(report["files"].size(), expected.size());
  const auto list = List();
  ASSERT_EQ(list["songs"].size(), expected.size());
  const auto card = Bytes(image_);
  // The watch's own view: the card's song index, read from the card image.
  const ZolariaRun shown = RunZolaria({"card", "show", image_, "--json"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  const auto index = nlohmann::json::parse(shown.out)["songs"];
  ASSERT_EQ(index.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    const Expected& e = expected[k];
    SCOPED_TRACE(e.file);
    const auto& file = report["files"][k];
    const auto& song = list["songs"][k];
    EXPECT_EQ(file["source"], Song(e.file));
    EXPECT_EQ(file["action"], e.action);
    EXPECT_EQ(file["number"], k + 1);
    // The report and the list say the same, under the same names.
    for (const char* field : {"title", "artist", "album", "play_time_ms", "length"}) EXPECT_EQ(file[field], song[field]) << field;
    EXPECT_EQ(song["title"], e.title);
    EXPECT_EQ(song["artist"], e.artist);
    EXPECT_EQ(song["source"], Song(e.file)) << "the owner's own file is the song's source";
    for (const char* field : {"title", "artist", "album", "play_time_ms", "start", "length"})
      EXPECT_EQ(index[k][field], song[field]) << "on the card: " << field;
    // Within a frame (26 ms; an MP3 copy adds the encoder's delay and padding, under 2 frames).
    const double slack = std::string(e.action) == "transcoded" ? 60 : 27;
    EXPECT_NEAR(song["play_time_ms"].get<double>(), e.decoded_ms, slack);
    // On the card: an MPEG Layer III frame header at the song's start, at most 128 kbit/s.
    const uint32_t start = song["start"];
    ASSERT_LT(start + 4u, card.size());
    EXPECT_EQ(card[start], 0xFF);
    EXPECT_EQ(card[start + 1] & 0xE6, 0xE2) << "Layer III";
  }
  // Read back from the card, every song is an MP3 a real decoder plays whole, at 128 kbit/s or less.
  ASSERT_EQ(Run({"pull", "--all", "--to", out_}).exit_code, 0);
  size_t pulled = 0;
  for (const auto& entry : fs::directory_iterator(out_)) {
    SCOPED_TRACE(entry.path().string());
    EXPECT_EQ(entry.path().extension(), ".mp3");
    const Decoded d = Decode(entry.path());
    EXPECT_NEAR(d.seconds, 6.0, 0.1);
    EXPECT_GT(d.bit_rate, 0);
    EXPECT_LE(d.bit_rate, 130000);
    ++pulled;
  }
  EXPECT_EQ(pulled, expected.size());
  EXPECT_EQ(CachedCopies(), 6u);
}

TEST_F(LibraryTest, TranscodedSongsVerifyAndPullAfterTheCacheIsEmptiedAndTheSourceMoved) {
  ASSERT_EQ(Run({"add", "--transcode", Song("song-flac.flac"), Song("song-opus.opus")}).exit_code, 0);
  ZolariaRun run = Run({"update", "--verify"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "verified 2 of 2 songs and the directory")) << run.out;

  // A second add finds the copy in the cache instead of transcoding again.
  run = Run({"add", "--transcode", Song("song-flac.flac")});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "copy is in the cache")) << run.out;

  fs::remove_all(home_ + "/cache");
  run = Run({"update", "--verify"});
  EXPECT_EQ(run.exit_code, 1) << "a verify that could not compare a song fails";
  EXPECT_TRUE(Contains(run.out, "3 could not be compared")) << run.out;
  EXPECT_TRUE(Contains(run.err, "not compared")) << run.err;

  fs::rename(Song("song-flac.flac"), work_ / "moved.flac");
  run = Run({"update", "--verify"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(Contains(run.err, "song-flac.flac")) << run.err;
  ASSERT_EQ(Run({"pull", "1", "2", "--to", out_}).exit_code, 0);
  for (const char* name : {"song-flac.mp3", "song-opus.mp3"}) {
    const Decoded d = Decode(out_ + "/" + name);
    EXPECT_NEAR(d.seconds, 6.0, 0.1) << name;
  }
  // A sync of the folder with the cache empty makes the copy again, the same, and keeps the song.
  run = Run({"sync", music_.string(), "--transcode", "--dry-run", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto plan = nlohmann::json::parse(run.out);
  bool opus_kept = false;
  for (const auto& f : plan["files"])
    if (f["source"] == Song("song-opus.opus")) opus_kept = f["action"] == "kept" && f["number"] == 2;
  EXPECT_TRUE(opus_kept) << run.out;
}

TEST_F(LibraryTest, WithoutTranscodeAFileIsRefusedWithItsReasonAndTheHint) {
  struct Case {
    const char* file;
    const char* reason;
  } cases[] = {
      {"song-192.mp3", "bit rate 192 kbit/s is over the watch's 128 kbit/s: --transcode makes a 128 kbit/s copy"},
      {"song-flac.flac", "a FLAC file, not MP3: --transcode makes a 128 kbit/s copy"},
      {"song-ogg.ogg", "an Ogg Vorbis file, not MP3: --transcode"},
      {"song-opus.opus", "an Opus file, not MP3: --transcode"},
      {"song-m4a.m4a", "an M4A/AAC file, not MP3: --transcode"},
      {"song-wav.wav", "a WAV file, not MP3: --transcode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ZolariaRun run = Run({"add", Song(c.file)});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(Contains(run.err, Song(c.file) + ": " + c.reason)) << run.err;
    run = Run({"add", "--json", Song(c.file)});
    const auto report = nlohmann::json::parse(run.out);
    EXPECT_EQ(report["files"][0]["action"], "refused");
    EXPECT_TRUE(Contains(report["files"][0]["reason"].get<std::string>(), c.reason)) << report.dump();
  }
  EXPECT_EQ(List()["songs"].size(), 0u);
}

TEST_F(LibraryTest, PlaylistsGiveTheirFilesInTheirOrderAndNameWhatIsMissing) {
  ZolariaRun run = Run({"add", "--transcode", "--json", Song("list.m3u")});
  EXPECT_EQ(run.exit_code, 1) << "an entry is missing";
  EXPECT_TRUE(Contains(run.err, "not-there.mp3: listed in")) << run.err;
  auto report = nlohmann::json::parse(run.out);
  ASSERT_EQ(report["files"].size(), 3u) << run.out;
  EXPECT_EQ(report["files"][0]["source"], Song("song-flac.flac"));
  EXPECT_EQ(report["files"][0]["action"], "transcoded");
  EXPECT_EQ(report["files"][1]["source"], Song("not-there.mp3"));
  EXPECT_EQ(report["files"][1]["action"], "failed");
  // An absolute entry stands as it is: the library folder's own file.
  EXPECT_EQ(report["files"][2]["source"], kLibrary + "/song-v24-utf8.mp3");
  EXPECT_EQ(report["files"][2]["action"], "added");

  // sync PLAYLIST: the .pls numbers decide the order, not the lines; the others go with --delete.
  run = Run({"sync", Song("list.pls"), "--transcode", "--delete", "--json"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  report = nlohmann::json::parse(run.out);
  ASSERT_EQ(report["files"].size(), 2u);
  EXPECT_EQ(report["removed"].size(), 2u);
  const auto songs = List()["songs"];
  ASSERT_EQ(songs.size(), 2u);
  EXPECT_EQ(songs[0]["source"], Song("song-v23-utf16.mp3"));
  EXPECT_EQ(songs[1]["source"], Song("song-ogg.ogg"));
  EXPECT_EQ(report["files"][1]["action"], "transcoded");
  EXPECT_EQ(report["files"][1]["number"], 2);
}

}  // namespace
