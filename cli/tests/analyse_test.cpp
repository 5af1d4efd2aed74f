/*
 * Runs the analyse command as a user would and checks its exit status, output and error stream
 * against fixture files. The first fixture class gives each test a temporary home with the genre
 * list, and its Run puts the command name before the arguments. The tests built on it cover the
 * text rows, the JSON members, refusals and file names. A second class derives from it and builds
 * a long mixed list, whose output is compared with what the same files give when run one at a
 * time.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/tests/run_zolaria.hpp"

namespace {

namespace fs = std::filesystem;
using cli::testing::RunZolaria;
using cli::testing::TempFolder;

// An empty name gives the fixture folder itself, which the tests use both as a path that is not a
// file and as the folder to list.
std::string Fixture(const std::string& name) {
  return std::string(ZOLARIA_SOURCE_DIR) + "/songmanager/tests/fixtures/" + name;
}

// Blank lines are kept, while a final newline adds no extra entry: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The keys of a JSON object's own members at the given depth (1: the outer object), in order.
std::vector<std::string> KeysAtDepth(const std::string& json, int depth) {
  // For {"a":1,"rows":{"tag":[]}} depth 1 gives a and rows, and depth 2 gives tag.
  std::vector<std::string> keys;
  int level = 0;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    // Arrays count as a level too, so the title and value keys of the row objects stand at depth 4
    // and do not mix with tag and detail at depth 2.
    if (c == '{' || c == '[') {
      ++level;
    } else if (c == '}' || c == ']') {
      --level;
    } else if (c == '"') {
      std::string text;
      // The whole string is consumed here, so brackets inside it do not change the level. A
      // backslash makes the next character part of the text, which keeps an escaped quote from
      // ending the string.
      for (++i; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\') ++i;
        text += json[i];
      }
      // Only a string directly followed by a colon is a key. This relies on the output having no
      // space before the colon.
      if (level == depth && i + 1 < json.size() && json[i + 1] == ':') keys.push_back(text);
    }
  }
  return keys;
}

class AnalyseCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder has to exist first, since copy_file does not create missing parents.
    fs::create_directories(home_ / "program");
    fs::copy_file(std::string(ZOLARIA_SOURCE_DIR) + "/data/genre.lst", home_ / "program/genre.lst");
  }
  // ZOLARIA_HOME points at the temporary folder, so the result does not depend on the home of
  // whoever runs the tests.
  cli::testing::ZolariaRun Run(const std::vector<std::string>& args) {
    std::vector<std::string> full{"analyse"};
    full.insert(full.end(), args.begin(), args.end());
    return RunZolaria(full, {{"ZOLARIA_HOME", home_.path()}});
  }
  TempFolder home_;
};

TEST_F(AnalyseCommandTest, PrintsTheTagAndDetailRows) {
  const std::string path = Fixture("mpeg1_128_stereo_v1.mp3");
  // Taken from the file itself, so the size rows below need no fixed numbers.
  const auto size = static_cast<uint32_t>(fs::file_size(path));
  const auto run = Run({path});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Puts a comma before each group of three digits, working from the right so that positions still
  // to come stay valid. "1234567" gets one at 4, then at 1, giving "1,234,567"; "128" starts at 0
  // and gets none.
  const auto grouped = [](uint32_t v) {
    std::string s = std::to_string(v);
    for (int at = static_cast<int>(s.size()) - 3; at > 0; at -= 3) s.insert(static_cast<size_t>(at), ",");
    return s;
  };
  // The output must match line for line, so an extra row or trailing spaces after the empty
  // Character row would fail. Data Size is 128 bytes below File Size, the length of the ID3v1 tag
  // at the file's end.
  const std::vector<std::string> expected{
      path,
      "  [Tag]",
      "    Title         Morning Walk",
      "    Artist        The Fixtures",
      "    Album         Test Album",
      "    Year          2002",
      "    Comment       made by lame",
      "    Genre         Rock",
      "    Time          00:00",
      "    Character",
      "  [Detail]",
      // lame's Info header counts the frames of the quarter second it encoded.
      "    Frame Size    250",
      "    Bit Rate      128",
      "    Sample Rate   44100",
      "    Channel Mode  Stereo",
      "    File Size     " + grouped(size),
      "    Data Size     " + grouped(size - 128),
  };
  EXPECT_EQ(Lines(run.out), expected);
}

TEST_F(AnalyseCommandTest, JsonHasEveryFieldInOrder) {
  const auto run = Run({"--json", Fixture("mpeg2_64_mono_v2.mp3"), Fixture("mpeg1_128_stereo.mp3")});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  const std::string& low = lines[0];
  // Each search starts where the last key was found, so the loop checks the order of the keys and
  // not just their presence.
  size_t at = 0;
  for (const char* key : {"path", "status", "mpeg_version", "bit_rate", "sample_rate_index", "channel_mode",
                          "file_size", "data_size", "audio_offset", "play_time_ms", "file_time", "low_sampling",
                          "substitute_header", "title", "artist", "album", "year", "comment", "genre",
                          "tag_present", "downloadable", "rows", "tag", "detail"}) {
    const size_t found = low.find("\"" + std::string(key) + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " in " << low;
    at = found;
  }
  const auto size = static_cast<uint32_t>(fs::file_size(Fixture("mpeg2_64_mono_v2.mp3")));
  // This file's tag stands in front of the audio, so its 147 bytes are both the audio offset and
  // the gap between file size and data size. tag_present is false all the same, as it does not
  // count an ID3v2 tag.
  for (const std::string& part :
       {"{\"path\":\"" + Fixture("mpeg2_64_mono_v2.mp3") + "\",\"status\":0,\"mpeg_version\":1,\"bit_rate\":64,",
        "\"sample_rate_index\":0,\"channel_mode\":3,\"file_size\":" + std::to_string(size) +
            ",\"data_size\":" + std::to_string(size - 147) + ",\"audio_offset\":147,\"play_time_ms\":249,",
        // The file has only an ID3v2 tag: its title and artist fill the record's tag block.
        std::string("\"low_sampling\":1,\"substitute_header\":\"FFFB50C4\",\"title\":\"Low Rate\",\"artist\":\"The Fixtures\","),
        std::string("\"comment\":\"No ID3Tag or ID3Tag Error\",\"genre\":255,\"tag_present\":false,\"downloadable\":true,"),
        std::string("{\"title\":\"Sample Rate\",\"value\":\"22050\"}")})
    EXPECT_NE(low.find(part), std::string::npos) << part << "\nin " << low;
  // Exactly these members, whether the file was accepted, refused or carries no substitute header.
  const std::vector<std::string> members{
      "path",         "status",    "mpeg_version", "bit_rate",     "sample_rate_index", "channel_mode",
      "file_size",    "data_size", "audio_offset", "play_time_ms",    "file_time",         "low_sampling",
      "substitute_header", "title", "artist",      "album",        "year",              "comment",
      "genre",        "tag_present", "downloadable", "rows"};
  // Unlike the ordered search above, this comparison also fails on a member that was added or is
  // repeated.
  for (const std::string& line : lines) EXPECT_EQ(KeysAtDepth(line, 1), members) << line;
  const auto refused = Lines(Run({"--json", Fixture("short_100.mp3")}).out);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(KeysAtDepth(refused[0], 1), members);
  EXPECT_EQ(KeysAtDepth(low, 2), (std::vector<std::string>{"tag", "detail"}));
  // The second file is MPEG-1 and shows the other side of these fields: version 0, no low
  // sampling, and null in place of a substitute header.
  EXPECT_NE(lines[1].find("\"mpeg_version\":0,"), std::string::npos);
  EXPECT_NE(lines[1].find("\"low_sampling\":0,\"substitute_header\":null,"), std::string::npos) << lines[1];
}

TEST_F(AnalyseCommandTest, ExitStatusTellsWhetherEveryFileCanBeDownloaded) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string err;  // a line the error stream must hold
  };
  // Status 0 needs every file to be downloadable, one that is not makes it 1, and a usage error
  // gives 2. An empty err does not mean unchecked: the error stream must then be empty, which also
  // holds for files that were analysed but cannot be downloaded.
  const Case cases[] = {
      {{Fixture("mpeg1_32_mono.mp3"), Fixture("mpeg25_32_mono.mp3")}, 0, ""},
      {{Fixture("mpeg1_160_joint.mp3")}, 1, ""},  // bit rate over: analysed, not downloadable
      {{Fixture("mpeg1_32_mono.mp3"), Fixture("layer2_128_stereo.mp3")}, 1, ""},
      // Over a list of files the message names the one it is about.
      {{Fixture("short_100.mp3")}, 1,
       "[error] Error Message: " + Fixture("short_100.mp3") + ": That file is too short to be an MP3 file."},
      {{"/nonexistent/song.mp3"}, 1, "[error] Error Message: /nonexistent/song.mp3: Can't Open that file."},
      {{Fixture("")}, 1, "[error] Error Message: " + Fixture("") + ": Can't Open that file."},  // a folder
      {{"/" + std::string(300, 'x') + ".mp3"}, 1,
       "[error] Error Message: /" + std::string(300, 'x') + ".mp3: The path of that file is too long"},
      {{}, 2, "zolaria analyse: no file given"},
      {{"--jason", Fixture("mpeg1_32_mono.mp3")}, 2, "zolaria analyse: unknown option '--jason'"},
  };
  for (const auto& c : cases) {
    const auto run = Run(c.args);
    // The guard is for the case without arguments, where back() on an empty vector would be
    // undefined.
    EXPECT_EQ(run.exit_code, c.exit_code) << (c.args.empty() ? "" : c.args.back()) << "\n" << run.err;
    if (c.err.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    }
  }
}

// The refused file stands between two good ones, so the test shows that it still gets its own
// line, with zeros and empty row values, and that the file after it is analysed as usual.
TEST_F(AnalyseCommandTest, RefusedFilesAreReportedWithEmptyRowsAndTheRestGoOn) {
  const auto run = Run({"--json", Fixture("mpeg1_128_stereo.mp3"), Fixture("id3v2_past_end.mp3"),
                        Fixture("mpeg1_32_mono.mp3")});
  EXPECT_EQ(run.exit_code, 1);
  const auto lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].find("\"status\":1,\"mpeg_version\":0,\"bit_rate\":0,"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"file_size\":0,"), std::string::npos);
  EXPECT_NE(lines[1].find("\"downloadable\":false"), std::string::npos);
  EXPECT_NE(lines[1].find("{\"title\":\"Title\",\"value\":\"\"}"), std::string::npos);
  EXPECT_NE(lines[1].find("{\"title\":\"File Size\",\"value\":\"\"}"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("\"bit_rate\":32,"), std::string::npos);
  EXPECT_NE(lines[2].find("\"downloadable\":true"), std::string::npos);
  // Comparing the whole list of lines shows that the two accepted files wrote nothing to the error
  // stream.
  EXPECT_EQ(Lines(run.err), std::vector<std::string>{"[error] Error Message: " + Fixture("id3v2_past_end.mp3") +
                                     ": The ID3v2 tag of that file runs past its end."});
}

TEST_F(AnalyseCommandTest, RelativePathsBecomeFullAndTagTextsAreLatin1) {
  TempFolder work;
  std::ifstream in(Fixture("mpeg1_32_mono.mp3"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Builds an ID3v1 tag by hand: the title starts right after "TAG" and holds a Latin-1 e-acute
  // and an escape character, the two bytes that the outputs must treat specially.
  std::string tag = "TAG" + std::string("Caf\xE9 \x1B[31m");
  // The tag has a fixed length of 128 bytes, and the zeros leave the other text fields empty. Its
  // last byte, at index 127, is the genre number; 8 is shown as Jazz further down.
  tag.resize(128, '\0');
  tag[127] = 8;
  const std::string path = work / "latin1.mp3";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the command reads it.
  std::ofstream(path, std::ios::binary) << bytes << tag;

  const std::string relative = fs::relative(path, fs::current_path()).string();
  auto run = Run({"--json", relative});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The expected path comes from the relative one rather than from `path`, because fs::absolute
  // may leave ".." parts in place.
  EXPECT_NE(run.out.find("\"path\":\"" + fs::absolute(relative).string() + "\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"title\":\"Caf\xC3\xA9 \\u001b[31m\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"genre\":8,\"tag_present\":true"), std::string::npos);

  run = Run({relative});
  // The text output shows the escape character as a question mark, so a tag cannot change the
  // colours of the terminal it is printed on.
  EXPECT_NE(run.out.find("    Title         Caf\xC3\xA9 ?[31m\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("    Genre         Jazz\n"), std::string::npos) << run.out;
}

TEST_F(AnalyseCommandTest, FileNamesKeepTheirUtf8AndFallBackToLatin1) {
  TempFolder work;
  struct Case {
    std::string name;  // as the file system holds it
    std::string json;  // as the path ends in the output
  };
  // The first two names differ on disk yet give the same JSON text. In the third, C0 and AF are
  // each turned into a two-byte character of their own.
  const Case cases[] = {
      {"caf\xC3\xA9.mp3", "caf\xC3\xA9.mp3"},       // UTF-8 stays as it is
      {"caf\xE9.mp3", "caf\xC3\xA9.mp3"},            // a lone Latin-1 byte is read as Latin-1
      {"over\xC0\xAFlong.mp3", "over\xC3\x80\xC2\xAFlong.mp3"},  // an overlong form is not UTF-8
  };
  for (const auto& c : cases) {
    const std::string path = work / c.name;
    fs::copy_file(Fixture("mpeg1_32_mono.mp3"), path);
    const auto run = Run({"--json", path});
    EXPECT_NE(run.out.find("\"path\":\"" + work.path().string() + "/" + c.json + "\""), std::string::npos) << run.out;
  }
}

// A long list is analysed on several threads: what comes out is, file by file and in the order
// given, what each file gives alone, whichever file came before it on the same thread.
class ManyFilesTest : public AnalyseCommandTest {
 protected:
  void SetUp() override {
    // The base class makes the home folder with the genre list, which each Run here needs too.
    AnalyseCommandTest::SetUp();
    std::vector<std::string> kinds;
    for (const auto& entry : fs::directory_iterator(Fixture("")))
      if (entry.path().extension() == ".mp3") kinds.push_back(entry.path().string());
    // A directory is listed in no particular order; sorting gives the same list of files on every
    // run.
    std::sort(kinds.begin(), kinds.end());
    kinds.push_back("/nonexistent/song.mp3");
    ASSERT_GE(kinds.size(), 10u);
    // Accepted, refused and missing files mixed, each kind many times over.
    for (size_t i = 0; i < 12 * kinds.size(); ++i) files_.push_back(kinds[(i * 7) % kinds.size()]);
    // As 7 is prime, a count that is not a multiple of it lets the steps of 7 reach every kind,
    // each exactly 12 times. With 10 kinds the order is 0, 7, 4, 1, 8, 5, 2, 9, 6, 3 and then
    // again from 0. A count of 14 would reach only kinds 0 and 7.
    ASSERT_NE(kinds.size() % 7, 0u);
  }
  std::vector<std::string> Args(const char* mode) const {
    std::vector<std::string> args;
    // An empty mode stands for the text output and must add nothing, since an empty string would
    // be passed on as a file name.
    if (*mode != '\0') args.push_back(mode);
    args.insert(args.end(), files_.begin(), files_.end());
    return args;
  }
  // Keeps each file's result per mode, so the 12 repeats of a file cost one run. A negative exit
  // code marks an entry that has not been run yet. The returned reference stays valid as further
  // entries are added, because a std::map does not move its elements.
  const cli::testing::ZolariaRun& Alone(const std::string& mode, const std::string& file) {
    auto& run = alone_[mode + " " + file];
    if (run.exit_code < 0) run = Run(mode.empty() ? std::vector<std::string>{file} : std::vector<std::string>{mode, file});
    return run;
  }
  std::vector<std::string> files_;
  std::map<std::string, cli::testing::ZolariaRun> alone_;
};

TEST_F(ManyFilesTest, EachFileComesOutInOrderAsItDoesAlone) {
  for (const char* mode : {"--json", ""}) {
    std::string out, err;
    for (size_t i = 0; i < files_.size(); ++i) {
      const auto& alone = Alone(mode, files_[i]);
      // The text output has a blank line between files, and a refused file gets one too; JSON
      // lines follow each other directly.
      if (*mode == '\0' && i > 0) out += "\n";
      out += alone.out;
      err += alone.err;
    }
    const auto run = Run(Args(mode));
    // The list always holds the missing file, so the status is 1 in both modes.
    EXPECT_EQ(run.exit_code, 1) << mode;
    EXPECT_EQ(run.out, out) << mode;
    EXPECT_EQ(run.err, err) << mode;
  }
}

// With both streams on one pipe (2>&1) a file's message stands between the lines of the file
// before it and its own.
TEST_F(ManyFilesTest, MessagesStandWithTheirFileWhenBothStreamsMeet) {
  // The macro is a string literal joined to its neighbours. The paths stand in single quotes for
  // the shell, so none of them may contain one.
  std::string command = "ZOLARIA_HOME='" + home_.path().string() + "' '" ZOLARIA_EXE "' analyse";
  for (const auto& file : files_) command += " '" + file + "'";
  command += " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string both;
  std::array<char, 4096> piece{};
  // The pipe is read to its end before pclose, so the command cannot be held up by a full pipe.
  // Just n bytes are appended, as a read may fill only part of the buffer.
  for (size_t n; (n = std::fread(piece.data(), 1, piece.size(), pipe)) > 0;) both.append(piece.data(), n);
  const int status = ::pclose(pipe);
  // pclose gives a wait status rather than the exit code, hence the two macros.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;

  std::string expected;
  for (size_t i = 0; i < files_.size(); ++i) {
    const auto& alone = Alone("", files_[i]);
    // A file's message comes even before the blank line that parts it from the previous file.
    // Captured separately, as in the test above, the two streams could not show this order.
    expected += alone.err;
    if (i > 0) expected += "\n";
    expected += alone.out;
  }
  EXPECT_EQ(both, expected);
}

}  // namespace
