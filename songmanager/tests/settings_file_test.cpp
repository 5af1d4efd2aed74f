#include "songmanager/settings/settings_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/profile.hpp"
#include "testing/temp_folder.hpp"

namespace {

using songmanager::FileType;
using songmanager::SettingsFile;
using songmanager::WindowGeometry;

std::string Text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void Write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class SettingsFileTest : public ::testing::Test {
 protected:
  zolaria::testing::TempFolder folder_;
  std::filesystem::path file_ = folder_.path() / "zolsync.ini";
  SettingsFile settings_{file_};
};

TEST_F(SettingsFileTest, LivesInTheConfigurationFolder) {
  zolaria::testing::TempFolder home;
  ::setenv("ZOLARIA_HOME", home.path().c_str(), 1);
  EXPECT_EQ(SettingsFile().path(), home.path() / "config" / "zolsync.ini");
  ::unsetenv("ZOLARIA_HOME");
}

TEST_F(SettingsFileTest, WithoutAFileTheDefaultsApply) {
  const auto loaded = settings_.LoadSettings();
  EXPECT_EQ(loaded.genre_offset, 0) << "255, the default, means 0";
  EXPECT_FALSE(loaded.position) << "the window stays where it was made";
  EXPECT_EQ(settings_.ReadFileTypes(),
            (std::vector<FileType>{{"MP3 file (*.mp3)", "MP3"}, {songmanager::kAudioFileType, songmanager::kAudioFilter}, {"All file (*.*)", ""}}));
  EXPECT_FALSE(std::filesystem::exists(file_)) << "reading makes no file";
}

TEST_F(SettingsFileTest, SavedSettingsComeBack) {
  ASSERT_TRUE(settings_.SaveSettings(1, WindowGeometry{120, 45, 640, 480, false}));
  EXPECT_EQ(Text(file_),
            "[GenreNumber]\nNumber=1\n[WindowPosition]\nCDialog_X=120\nCDialog_Y=45\nCDialog_W=640\nCDialog_H=480\n");
  const auto loaded = settings_.LoadSettings();
  EXPECT_EQ(loaded.genre_offset, 1);
  ASSERT_TRUE(loaded.position);
  EXPECT_EQ(*loaded.position, std::make_pair(120, 45));
}

TEST_F(SettingsFileTest, AMinimisedWindowStoresZerosAndIsNotRestored) {
  ASSERT_TRUE(settings_.SaveSettings(0, WindowGeometry{120, 45, 640, 480, false}));
  ASSERT_TRUE(settings_.SaveSettings(0, WindowGeometry{-32000, -32000, 160, 24, true}));
  for (const char* key : {"CDialog_X", "CDialog_Y", "CDialog_W", "CDialog_H"})
    EXPECT_EQ(platform::GetPrivateProfileStringA("WindowPosition", key, "?", file_), "0") << key;
  EXPECT_FALSE(settings_.LoadSettings().position);
}

TEST_F(SettingsFileTest, PositionRestoredOnlyWhenXOrWidthIsNotZero) {
  struct Case {
    const char* text;
    bool restored;
  } cases[] = {
      {"[WindowPosition]\nCDialog_X=0\nCDialog_Y=300\nCDialog_W=0\n", false},
      {"[WindowPosition]\nCDialog_X=0\nCDialog_Y=300\nCDialog_W=500\n", true},
      {"[WindowPosition]\nCDialog_X=-20\n", true},
      {"[WindowPosition]\nCDialog_Y=300\n", false},
  };
  for (const Case& c : cases) {
    Write(file_, c.text);
    EXPECT_EQ(settings_.LoadSettings().position.has_value(), c.restored) << c.text;
  }
}

TEST_F(SettingsFileTest, GenreNumberIsTheLowByteTakenAsSigned) {
  const std::pair<const char*, int> cases[] = {{"1", 1}, {"0", 0}, {"255", 0}, {"254", -2}, {"0x102", 2}, {"abc", 0},
                                               {"", 0}};
  for (const auto& [value, offset] : cases) {
    Write(file_, std::string("[GenreNumber]\nNumber=") + value + "\n");
    EXPECT_EQ(settings_.LoadSettings().genre_offset, offset) << value;
  }
}

TEST_F(SettingsFileTest, FileTypesFromTheExtensionSectionInKeyOrder) {
  Write(file_,
        "; my types\n[Extension]\nDesc3=Wave (*.wav)\nExt3=wav\nDesc0=Playlists\nExt0=m3u\n"
        "Ext1=ogg\nDesc2=Anything with a dot\nDesc31=Last slot\nExt31=x\nDesc32=Beyond the slots\nExt32=y\n");
  EXPECT_EQ(settings_.ReadFileTypes(), (std::vector<FileType>{{"MP3 file (*.mp3)", "MP3"},
                                                              {songmanager::kAudioFileType, songmanager::kAudioFilter},
                                                              {"Playlists", "m3u"},
                                                              {"Anything with a dot", ""},
                                                              {"Wave (*.wav)", "wav"},
                                                              {"Last slot", "x"},
                                                              {"All file (*.*)", ""}}));
}

TEST_F(SettingsFileTest, LongTypeTextsAreCutAt63Characters) {
  const std::string long_text(80, 'd');
  Write(file_, "[Extension]\nDesc0=" + long_text + "\nExt0=" + long_text + "\n");
  const auto types = settings_.ReadFileTypes();
  ASSERT_EQ(types.size(), 4u);
  EXPECT_EQ(types[2].description, std::string(63, 'd'));
  EXPECT_EQ(types[2].filter, std::string(63, 'd'));
}

TEST_F(SettingsFileTest, AFileEditedByHandKeepsItsCommentsAndUnknownKeys) {
  const std::string before =
      "; written by hand\r\n[Extension]\r\nDesc0=Wave\r\nExt0=wav\r\n\r\n[GenreNumber]\r\n; 1 = switched\r\n"
      "Number = 0\r\nColour=blue\r\n[Other]\r\nKeep=me\r\n";
  Write(file_, before);
  ASSERT_TRUE(settings_.SaveSettings(1, WindowGeometry{10, 20, 30, 40, false}));
  const std::string after = Text(file_);
  EXPECT_EQ(after,
            "; written by hand\r\n[Extension]\r\nDesc0=Wave\r\nExt0=wav\r\n\r\n[GenreNumber]\r\n; 1 = switched\r\n"
            "Number = 1\r\nColour=blue\r\n[Other]\r\nKeep=me\r\n[WindowPosition]\r\nCDialog_X=10\r\nCDialog_Y=20\r\n"
            "CDialog_W=30\r\nCDialog_H=40\r\n");
  EXPECT_EQ(settings_.LoadSettings().genre_offset, 1);
  EXPECT_EQ(settings_.ReadFileTypes().size(), 4u);
}

TEST_F(SettingsFileTest, TranscodeAlwaysIsRememberedInItsOwnSection) {
  EXPECT_FALSE(settings_.TranscodeAlways());
  Write(file_, "[Transcode]\nCopies=ask\n");
  EXPECT_FALSE(settings_.TranscodeAlways());
  ASSERT_TRUE(settings_.SetTranscodeAlways());
  EXPECT_TRUE(settings_.TranscodeAlways());
  EXPECT_EQ(Text(file_), "[Transcode]\nCopies=always\n");
}

TEST_F(SettingsFileTest, AFailedGenreWriteLeavesThePositionUnwritten) {
  // A folder where the file should be: nothing can replace it.
  std::filesystem::create_directory(file_);
  EXPECT_FALSE(settings_.SaveSettings(1, WindowGeometry{10, 20, 30, 40, false}));
  EXPECT_TRUE(std::filesystem::is_directory(file_));
}

}  // namespace
