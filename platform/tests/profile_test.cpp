// INI profile files: reading strings and numbers with defaults, names without regard to case,
// writes that change one line and keep the rest, and the file replaced in one step.
#include "platform/profile.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/last_error.hpp"
#include "testing/temp_folder.hpp"

using namespace platform;
namespace fs = std::filesystem;

namespace {

class ProfileTest : public ::testing::Test {
 protected:
  fs::path File(const std::string& name = "zolsync.ini") const { return folder_.path() / name; }

  void Put(const std::string& text, const fs::path& file) const {
    std::ofstream out(file, std::ios::binary);
    out << text;
  }
  void Put(const std::string& text) const { Put(text, File()); }

  std::string Text(const fs::path& file) const {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
  }
  std::string Text() const { return Text(File()); }

  zolaria::testing::TempFolder folder_;
};

const char* const kSettings =
    "; written by hand\n"
    "Orphan=before any section\n"
    "[Extension]\n"
    "Desc0 = MP3 files  \n"
    "Ext0=mp3\n"
    "desc0=the second of the name\n"
    "Quoted=\"  kept blanks  \"\n"
    "Single='x'\n"
    "Half=\"x'\n"
    ";Desc1=commented out\n"
    "Flag\n"
    "[GenreNumber]\n"
    "Number=1\n"
    "[extension]\n"
    "Desc1=in the second section of the name\n";

}  // namespace

TEST_F(ProfileTest, ReadsStringsAsTheSystemDoes) {
  Put(kSettings);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"Extension", "Desc0", "MP3 files"},          // blanks around name and value dropped
      {"EXTENSION", "dEsC0", "MP3 files"},          // names without regard to case
      {"Extension", "Ext0", "mp3"},
      {"Extension", "Quoted", "  kept blanks  "},   // quotes go, what they hold stays
      {"Extension", "Single", "x"},
      {"Extension", "Half", "\"x'"},                // quotes that do not match stay
      {"Extension", "Flag", ""},                    // a name without '=' is a key with no value
      {"Extension", "Desc1", "default"},            // a comment is not a key; later sections of the name do not count
      {"Extension", "Orphan", "default"},           // lines before the first section belong to none
      {"GenreNumber", "Number", "1"},
      {"Missing", "Number", "default"},
  };
  // One reading of the file answers every key as a reading per key does, and keeps what it read.
  const ProfileSnapshot snapshot(File());
  for (const Case& c : cases) {
    EXPECT_EQ(GetPrivateProfileStringA(c.section, c.key, "default", File()), c.expected) << c.section << "/" << c.key;
    EXPECT_EQ(snapshot.GetString(c.section, c.key, "default"), c.expected) << "snapshot " << c.section << "/" << c.key;
  }
  char small[4];
  EXPECT_EQ(snapshot.GetString("Extension", "Desc0", "", small), 3u);
  EXPECT_STREQ(small, "MP3");
  EXPECT_EQ(snapshot.GetInt("GenreNumber", "Number", 255), 1);
  EXPECT_EQ(snapshot.GetInt("GenreNumber", "Absent", 255), 255);
  ASSERT_TRUE(WritePrivateProfileStringA("GenreNumber", "Number", "0", File()));
  EXPECT_EQ(snapshot.GetInt("GenreNumber", "Number", 255), 1) << "a snapshot reads the file once";
  EXPECT_EQ(ProfileSnapshot(File()).GetInt("GenreNumber", "Number", 255), 0);
  EXPECT_EQ(ProfileSnapshot(File("absent.ini")).GetString("Extension", "Desc0", "default  "), "default");
  EXPECT_EQ(GetPrivateProfileStringA("Extension", "Desc9", "  padded default  ", File()), "  padded default")
      << "the default loses its trailing blanks only";
  EXPECT_EQ(GetPrivateProfileStringA("Extension", "Desc0", "default", File("absent.ini")), "default");
}

TEST_F(ProfileTest, ReadsWindowsLineEndsAndAByteOrderMark) {
  Put("\xEF\xBB\xBF[WindowPosition]\r\nCDialog_X=120\r\nCDialog_Y=-8\r\n");
  EXPECT_EQ(GetPrivateProfileStringA("WindowPosition", "CDialog_X", "", File()), "120");
  EXPECT_EQ(GetPrivateProfileIntA("WindowPosition", "CDialog_Y", 0, File()), -8);
}

// An editor's "Unicode" file, as the system reads and keeps it: UTF-16 with its mark, either
// byte order; what is written goes in as UTF-16 too and the rest stays as it was.
TEST_F(ProfileTest, AUtf16FileIsReadAndStaysUtf16) {
  const auto utf16 = [](const std::u16string& text, bool little) {
    std::string bytes = little ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t u : text) {
      const char low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
      bytes += little ? low : high;
      bytes += little ? high : low;
    }
    return bytes;
  };
  for (const bool little : {true, false}) {
    SCOPED_TRACE(little ? "little-endian" : "big-endian");
    // "Lieder \u00fc\u00e9" and a character beyond the first plane (a surrogate pair).
    Put(utf16(u"; mine\r\n[Extension]\r\nDesc0=Lieder \u00fc\u00e9 \U0001F3B5\r\nExt0=mp3\r\n", little));
    EXPECT_EQ(GetPrivateProfileStringA("Extension", "Desc0", "", File()), "Lieder \xC3\xBC\xC3\xA9 \xF0\x9F\x8E\xB5");
    EXPECT_EQ(GetPrivateProfileStringA("Extension", "Ext0", "", File()), "mp3");
    ASSERT_TRUE(WritePrivateProfileStringA("GenreNumber", "Number", "1", File()));
    ASSERT_TRUE(WritePrivateProfileStringA("Extension", "Ext0", "\xC3\xA9", File()));
    EXPECT_EQ(Text(), utf16(u"; mine\r\n[Extension]\r\nDesc0=Lieder \u00fc\u00e9 \U0001F3B5\r\nExt0=\u00e9\r\n"
                            u"[GenreNumber]\r\nNumber=1\r\n", little));
  }
  // Half a character at the end, and a lone surrogate: read as far as they go.
  Put(utf16(u"[A]\r\nK=x\xD800y\r\n", true) + "\x41");
  EXPECT_EQ(GetPrivateProfileStringA("A", "K", "", File()), "x\xEF\xBF\xBDy");
}

TEST_F(ProfileTest, ReadsIntoABufferOfTheCallersSize) {
  Put("[Extension]\nDesc0=" + std::string(100, 'd') + "\n");
  std::array<char, 64> buffer{};
  EXPECT_EQ(GetPrivateProfileStringA("Extension", "Desc0", "", buffer, File()), 63u);
  EXPECT_EQ(std::string(buffer.data()), std::string(63, 'd'));
  std::array<char, 1> one{'x'};
  EXPECT_EQ(GetPrivateProfileStringA("Extension", "Desc0", "", one, File()), 0u);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(GetPrivateProfileStringA("Extension", "Desc0", "", std::span<char>(), File()), 0u);
}

TEST_F(ProfileTest, ReadsNumbersAsTheSystemDoes) {
  struct Case {
    const char* value;  // null: no such key
    int32_t expected;
  };
  const Case cases[] = {
      {nullptr, 255}, {"", 255},       {"1", 1},          {"  42  ", 42},       {"-5", -5},
      {"+7", 7},      {"0x1F", 31},    {"0X1f", 31},      {"0o17", 15},         {"0b101", 5},
      {"12abc", 12},  {"abc", 0},      {"0x", 0},         {"\"3\"", 3},         {"08", 8},
      {"4294967295", -1}, {"4294967296", 0}, {"-2147483648", INT32_MIN}, {"0b102", 2},
  };
  for (const Case& c : cases) {
    Put(c.value == nullptr ? std::string("[GenreNumber]\n") : "[GenreNumber]\nNumber=" + std::string(c.value) + "\n");
    EXPECT_EQ(GetPrivateProfileIntA("GenreNumber", "Number", 255, File()), c.expected)
        << (c.value == nullptr ? "(missing)" : c.value);
  }
}

TEST_F(ProfileTest, WritesChangeOneLineAndKeepTheRest) {
  struct Case {
    const char* name;
    const char* before;  // null: no file
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  };
  const Case cases[] = {
      {"new file", nullptr, "GenreNumber", "Number", "1", "[GenreNumber]\nNumber=1\n"},
      {"value replaced in place, spelling and spacing kept",
       "; mine\n[WindowPosition]\nCDialog_X = 10   \nCDialog_Y=5\n\n[Other]\nk=v\n", "windowposition", "cdialog_x", "-20",
       "; mine\n[WindowPosition]\nCDialog_X = -20   \nCDialog_Y=5\n\n[Other]\nk=v\n"},
      {"new key after the section's last key", "[WindowPosition]\nCDialog_X=1\n; note\n\n[Other]\nk=v\n",
       "WindowPosition", "CDialog_H", "480", "[WindowPosition]\nCDialog_X=1\nCDialog_H=480\n; note\n\n[Other]\nk=v\n"},
      {"new key in a section without keys", "[A]\n\n[B]\n", "a", "k", "v", "[A]\nk=v\n\n[B]\n"},
      {"new section after a last line without its break", "[A]\nk=v", "B", "x", "1", "[A]\nk=v\n[B]\nx=1\n"},
      {"new key after a last line without its break", "[A]\nk=v", "A", "x", "1", "[A]\nk=v\nx=1\n"},
      {"Windows line ends are kept and used", "[A]\r\nk=v\r\n", "A", "x", "1", "[A]\r\nk=v\r\nx=1\r\n"},
      {"a key without '=' gets one", "[A]\nFlag\nz=1\n", "A", "flag", "on", "[A]\nFlag=on\nz=1\n"},
      {"the first section of the name", "[A]\nk=1\n[a]\nk=2\n", "A", "k", "3", "[A]\nk=3\n[a]\nk=2\n"},
      {"quoted value replaced whole", "[A]\nk=\"old\"\n", "A", "k", "new", "[A]\nk=new\n"},
      {"empty value", "[A]\nk=v\n", "A", "k", "", "[A]\nk=\n"},
      {"blanks around names are not kept", "[A]\n", " A ", " k ", "v", "[A]\nk=v\n"},
      {"byte order mark stays", "\xEF\xBB\xBF[A]\nk=1\n", "A", "k", "2", "\xEF\xBB\xBF[A]\nk=2\n"},
  };
  for (const Case& c : cases) {
    fs::remove(File());
    if (c.before != nullptr) Put(c.before);
    ASSERT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, File())) << c.name;
    EXPECT_EQ(Text(), c.after) << c.name;
  }
}

TEST_F(ProfileTest, WrittenValuesReadBack) {
  ASSERT_TRUE(WritePrivateProfileStringA("WindowPosition", "CDialog_X", "-1920", File()));
  ASSERT_TRUE(WritePrivateProfileStringA("WindowPosition", "CDialog_Y", "0", File()));
  ASSERT_TRUE(WritePrivateProfileStringA("GenreNumber", "Number", "1", File()));
  ASSERT_TRUE(WritePrivateProfileStringA("WindowPosition", "CDialog_X", "16", File()));
  EXPECT_EQ(GetPrivateProfileIntA("WindowPosition", "CDialog_X", 0, File()), 16);
  EXPECT_EQ(GetPrivateProfileIntA("WindowPosition", "CDialog_Y", 7, File()), 0);
  EXPECT_EQ(GetPrivateProfileIntA("GenreNumber", "Number", 255, File()), 1);
  EXPECT_EQ(Text(), "[WindowPosition]\nCDialog_X=16\nCDialog_Y=0\n[GenreNumber]\nNumber=1\n");
}

TEST_F(ProfileTest, WritesThatWouldNotReadBackAreRefusedAndTouchNothing) {
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  };
  const Case cases[] = {{"A", "k", "two\nlines"}, {"A", "k", "cr\r"},  {"A", "k=x", "v"}, {"A", "", "v"},
                        {"A", "  ", "v"},         {"A]", "k", "v"},    {"A", "[k", "v"},  {"A", ";k", "v"},
                        {"A\n[B", "k", "v"},      {"A", "k\nx", "v"}};
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringA(c.section, c.key, c.value, File())) << c.section << "/" << c.key;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(ProfileTest, TheFileIsReplacedInOneStepWithItsModeAndNothingLeftBeside) {
  Put("[A]\nk=1\n");
  ::chmod(File().c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat(File().c_str(), &before), 0);
  std::ifstream held(File(), std::ios::binary);  // a reader that opened the old file keeps it whole

  ASSERT_TRUE(WritePrivateProfileStringA("A", "k", "2", File()));
  struct stat after {};
  ASSERT_EQ(::stat(File().c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the old one's place";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  std::ostringstream old;
  old << held.rdbuf();
  EXPECT_EQ(old.str(), "[A]\nk=1\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1) << "no temporary file left";

  ASSERT_TRUE(WritePrivateProfileStringA("a", "K", "2", File()));
  struct stat unchanged {};
  ASSERT_EQ(::stat(File().c_str(), &unchanged), 0);
  EXPECT_EQ(unchanged.st_ino, after.st_ino) << "writing the value that is there leaves the file alone";
}

TEST_F(ProfileTest, ReadersNeverSeeAHalfWrittenFile) {
  // A padded file, so that a write in place would be seen half done.
  Put("[Pad]\n" + std::string(200000, ';') + "\n[Count]\nValue=0\n");
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!done) {
      const std::string text = Text();
      if (text.size() < 200000 || text.find("\n[Count]\nValue=") == std::string::npos || text.back() != '\n') ++bad;
    }
  });
  for (int i = 1; i <= 100; ++i) ASSERT_TRUE(WritePrivateProfileStringA("Count", "Value", std::to_string(i), File()));
  done = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(GetPrivateProfileIntA("Count", "Value", -1, File()), 100);
}

TEST_F(ProfileTest, WritersOfManyThreadsLoseNothing) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i)
        WritePrivateProfileStringA("S" + std::to_string(t), "K" + std::to_string(i), std::to_string(t * 100 + i), File());
    });
  for (auto& writer : writers) writer.join();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 25; ++i)
      EXPECT_EQ(GetPrivateProfileIntA("S" + std::to_string(t), "K" + std::to_string(i), -1, File()), t * 100 + i);
}

TEST_F(ProfileTest, FolderIsMadeLinksAreFollowedAndWhatCannotBeReadIsNotReplaced) {
  const fs::path nested = folder_.path() / "config" / "zolaria" / "zolsync.ini";
  ASSERT_TRUE(WritePrivateProfileStringA("GenreNumber", "Number", "0", nested));
  EXPECT_EQ(Text(nested), "[GenreNumber]\nNumber=0\n");

  const fs::path real = File("real.ini");
  Put("[A]\nk=1\n", real);
  fs::create_symlink(real, File("link.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("A", "k", "2", File("link.ini")));
  EXPECT_TRUE(fs::is_symlink(File("link.ini")));
  EXPECT_EQ(Text(real), "[A]\nk=2\n");

  const fs::path large = File("large.ini");
  const std::string big = "[A]\nk=1\n" + std::string(kMaxProfileFileBytes, ';') + "\n";
  Put(big, large);
  SetLastError(0);
  EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "2", large));
  EXPECT_EQ(GetLastError(), ERROR_FILE_TOO_LARGE);
  EXPECT_EQ(Text(large), big);
  EXPECT_EQ(GetPrivateProfileIntA("A", "k", 9, large), 9) << "read as empty";

  const fs::path folder_instead = File("folder.ini");
  fs::create_directory(folder_instead);
  EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "2", folder_instead));
  EXPECT_TRUE(fs::is_directory(folder_instead));
  EXPECT_EQ(GetPrivateProfileStringA("A", "k", "none", folder_instead), "none");
}

// A FIFO nobody writes to in the file's place once blocked every read and write of the settings
// for good; it reads as empty at once and is not replaced. The writer opened afterwards only
// frees a reader that still blocks, so a fault fails the test instead of hanging it.
TEST_F(ProfileTest, AFifoInTheFilesPlaceReadsAsEmptyWithoutWaiting) {
  const fs::path fifo = File("fifo.ini");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  std::atomic<bool> done{false};
  std::string read;
  bool written = true;
  std::thread reader([&] {
    read = GetPrivateProfileStringA("A", "k", "none", fifo);
    written = WritePrivateProfileStringA("A", "k", "2", fifo);
    done = true;
  });
  for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool in_time = done;
  while (!done) {
    if (const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  reader.join();
  EXPECT_TRUE(in_time) << "the read waited for a writer";
  EXPECT_EQ(read, "none");
  EXPECT_FALSE(written);
  EXPECT_TRUE(fs::is_fifo(fifo));
}
