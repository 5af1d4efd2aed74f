// zolsync.ini on Windows, under Wine in a prefix of its own: the file is the Windows folder's
// while that folder is writable, else %APPDATA%\Zolaria's, and the system's own profile calls
// read what the settings wrote and the other way round, as a file edited by hand or by another
// program would be.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win32/face/win32_face.hpp"

#include "platform/folders.hpp"
#include "songmanager/settings/settings_file.hpp"
#include "testing/environment.hpp"

namespace {

namespace fs = std::filesystem;
using songmanager::SettingsFile;

fs::path SystemWindows() {
  wchar_t folder[MAX_PATH] = {};
  ::GetWindowsDirectoryW(folder, MAX_PATH);
  return folder;
}

int SystemInt(const fs::path& file, const wchar_t* section, const wchar_t* key) {
  return static_cast<int>(::GetPrivateProfileIntW(section, key, -1, file.c_str()));
}

// Run with the Windows folder made unwritable (the test's own script does that, where the
// machine lets it): only the fallback's case runs then.
bool WindowsFolderLocked() {
  const char* locked = std::getenv("ZOLSYNC_WINDOWS_FOLDER_LOCKED");
  return locked != nullptr && *locked == '1';
}

class SettingsWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    zolaria::testing::UnsetEnv("ZOLARIA_HOME");
    if (WindowsFolderLocked()) GTEST_SKIP() << "the Windows folder is locked for the fallback's case only";
    fs::remove(SystemWindows() / "zolsync.ini");
  }
  void TearDown() override { fs::remove(SystemWindows() / "zolsync.ini"); }
};

TEST_F(SettingsWin32Test, TheSettingsFileIsTheWindowsFoldersAndTheSystemReadsWhatItHolds) {
  const SettingsFile settings;
  ASSERT_EQ(settings.path(), SystemWindows() / "zolsync.ini");

  ASSERT_TRUE(settings.SaveSettings(1, {12, 34, 560, 780, false}));
  const fs::path file = settings.path();
  EXPECT_EQ(SystemInt(file, L"GenreNumber", L"Number"), 1);
  EXPECT_EQ(SystemInt(file, L"WindowPosition", L"CDialog_X"), 12);
  EXPECT_EQ(SystemInt(file, L"WindowPosition", L"CDialog_Y"), 34);
  EXPECT_EQ(SystemInt(file, L"WindowPosition", L"CDialog_W"), 560);
  EXPECT_EQ(SystemInt(file, L"WindowPosition", L"CDialog_H"), 780);
  // Minimised: zeros, which the next start takes as no position.
  ASSERT_TRUE(settings.SaveSettings(0, {-32000, -32000, 160, 28, true}));
  for (const wchar_t* key : {L"CDialog_X", L"CDialog_Y", L"CDialog_W", L"CDialog_H"})
    EXPECT_EQ(SystemInt(file, L"WindowPosition", key), 0) << platform::win32::Utf8(key);
  EXPECT_EQ(SystemInt(file, L"GenreNumber", L"Number"), 0);
}

TEST_F(SettingsWin32Test, WhatTheSystemsProfileCallsWroteIsRead) {
  const fs::path file = SystemWindows() / "zolsync.ini";
  ASSERT_TRUE(::WritePrivateProfileStringW(L"Extension", L"Desc0", L"Playlists (*.m3u)", file.c_str()));
  ASSERT_TRUE(::WritePrivateProfileStringW(L"Extension", L"Ext0", L"m3u", file.c_str()));
  ASSERT_TRUE(::WritePrivateProfileStringW(L"GenreNumber", L"Number", L"1", file.c_str()));
  ASSERT_TRUE(::WritePrivateProfileStringW(L"WindowPosition", L"CDialog_X", L"40", file.c_str()));
  ASSERT_TRUE(::WritePrivateProfileStringW(L"WindowPosition", L"CDialog_Y", L"50", file.c_str()));
  ASSERT_TRUE(::WritePrivateProfileStringW(L"WindowPosition", L"CDialog_W", L"600", file.c_str()));
  ::WritePrivateProfileStringW(nullptr, nullptr, nullptr, file.c_str());  // the system's cache to the file

  const SettingsFile settings;
  const auto types = settings.ReadFileTypes();
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(types[2], (songmanager::FileType{"Playlists (*.m3u)", "m3u"}));
  EXPECT_EQ(types.back().description, songmanager::kAllFileType);
  const songmanager::LoadedSettings loaded = settings.LoadSettings();
  EXPECT_EQ(loaded.genre_offset, 1);
  ASSERT_TRUE(loaded.position.has_value());
  EXPECT_EQ(*loaded.position, std::make_pair(40, 50));

  // Our write keeps what the system wrote, and the system reads both.
  ASSERT_TRUE(settings.SaveSettings(0, {1, 2, 3, 4, false}));
  wchar_t description[64] = {};
  ::GetPrivateProfileStringW(L"Extension", L"Desc0", L"", description, 64, file.c_str());
  EXPECT_EQ(platform::win32::Utf8(description), "Playlists (*.m3u)");
  EXPECT_EQ(SystemInt(file, L"WindowPosition", L"CDialog_W"), 3);
}

TEST_F(SettingsWin32Test, AFileSavedAsUnicodeByAnEditorReadsAsTheSystemReadsIt) {
  // Notepad's "Unicode": UTF-16 with its byte order mark.
  const fs::path file = SystemWindows() / "zolsync.ini";
  const std::wstring text = L"\xFEFF[GenreNumber]\r\nNumber=1\r\n[Extension]\r\nDesc0=Lieder (*.mp3)\r\nExt0=mp3\r\n";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(text.data()),
                                              static_cast<std::streamsize>(text.size() * sizeof(wchar_t)));
  ASSERT_EQ(SystemInt(file, L"GenreNumber", L"Number"), 1) << "the system reads it";
  const SettingsFile settings;
  EXPECT_EQ(settings.LoadSettings().genre_offset, 1);
  const auto types = settings.ReadFileTypes();
  ASSERT_GE(types.size(), 4u);
  EXPECT_EQ(types[2], (songmanager::FileType{"Lieder (*.mp3)", "mp3"}));
  // Written back, it stays a file the system reads.
  ASSERT_TRUE(settings.SaveSettings(0, {21, 22, 23, 24, false}));
  EXPECT_EQ(SystemInt(file, L"GenreNumber", L"Number"), 0);
  EXPECT_EQ(SystemInt(file, L"WindowPosition", L"CDialog_H"), 24);
  wchar_t description[64] = {};
  ::GetPrivateProfileStringW(L"Extension", L"Desc0", L"", description, 64, file.c_str());
  EXPECT_EQ(platform::win32::Utf8(description), "Lieder (*.mp3)");
}

// Only with the Windows folder locked (ctest's songmanager_settings_win32_fallback).
TEST(SettingsWin32FallbackTest, AnUnwritableWindowsFolderSendsTheSettingsToAppData) {
  zolaria::testing::UnsetEnv("ZOLARIA_HOME");
  if (!WindowsFolderLocked()) GTEST_SKIP() << "run by songmanager_settings_win32_fallback";
  const char* appdata = std::getenv("APPDATA");
  ASSERT_NE(appdata, nullptr);
  const SettingsFile settings;
  ASSERT_EQ(settings.path(), fs::path(appdata) / "Zolaria" / "zolsync.ini");
  ASSERT_TRUE(settings.SaveSettings(1, {7, 8, 9, 10, false}));
  EXPECT_EQ(SystemInt(settings.path(), L"GenreNumber", L"Number"), 1);
  EXPECT_EQ(SettingsFile().LoadSettings().genre_offset, 1);
  EXPECT_FALSE(fs::exists(SystemWindows() / "zolsync.ini"));
}

}  // namespace
