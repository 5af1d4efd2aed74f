// HELP under Wine: the manual beside the program opened by the program the system's file
// associations name for HTML (here the test program itself, started with `--opened FILE`), and
// a box that names the file where it is missing or nothing opens it.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/win32/face/win32_face.hpp"

#include "platform/message_box.hpp"
#include "platform/scripted_messages.hpp"
#include "songmanager/songlist/manager_texts.hpp"
#include "songmanager/win32/help_win32.hpp"
#include "testing/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;

fs::path ThisProgram() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

// Where the opened program writes what it was given.
fs::path OpenedMarker() { return fs::temp_directory_path() / "zolsync-help-opened.txt"; }

bool SetClassValue(const std::wstring& key, const std::wstring& value) {
  HKEY k = nullptr;
  if (::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != 0) return false;
  const LONG set = ::RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(k);
  return set == 0;
}

std::string ReadText(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class HelpWin32Test : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetMessageBoxPort(boxes_); }
  void TearDown() override { platform::SetMessageBoxPort(nullptr); }
  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  zolaria::testing::TempFolder folder_;
};

TEST_F(HelpWin32Test, TheManualBesideTheProgramOpensInTheProgramTheSystemNamesForHtml) {
  const fs::path manual = songmanager::win32::InstalledManual();
  ASSERT_EQ(manual, ThisProgram().parent_path() / "help" / "zolsync.html");
  ASSERT_TRUE(fs::is_regular_file(manual)) << "the build puts the manual beside the programs";
  ASSERT_NE(ReadText(manual).find("<html"), std::string::npos);
  // HTML files open in this program, in this test's own Wine prefix.
  ASSERT_TRUE(SetClassValue(L".html", L"ZolariaHelpTest"));
  ASSERT_TRUE(SetClassValue(L"ZolariaHelpTest\\shell\\open\\command", L"\"" + ThisProgram().wstring() + L"\" --opened \"%1\""));
  fs::remove(OpenedMarker());

  EXPECT_TRUE(songmanager::win32::OpenHelp(nullptr));
  EXPECT_TRUE(boxes_->shown().empty());
  // The program it started says which file it was given.
  for (int i = 0; i < 300 && ReadText(OpenedMarker()).empty(); ++i) ::Sleep(100);
  const std::string opened = ReadText(OpenedMarker());
  ASSERT_FALSE(opened.empty()) << "nothing was started";
  EXPECT_TRUE(fs::equivalent(fs::path(opened), manual)) << opened;
}

TEST_F(HelpWin32Test, AMissingManualOrOneNothingOpensIsNamedInABox) {
  // Nothing on the system opens this kind of file.
  const fs::path unopenable = folder_.path() / "zolsync.zolnohelp";
  std::ofstream(unopenable) << "<html></html>";
  EXPECT_FALSE(songmanager::win32::OpenHelp(nullptr, unopenable));
  const fs::path missing = folder_.path() / "help" / "zolsync.html";
  EXPECT_FALSE(songmanager::win32::OpenHelp(nullptr, missing));
  const auto shown = boxes_->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, songmanager::kHelpNoOpenerText + unopenable.string());
  EXPECT_EQ(shown[1].text, songmanager::kHelpMissingText + missing.string());
  for (const auto& box : shown) EXPECT_EQ(box.caption, "Error Message");
}

}  // namespace

int main(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (count == 3 && std::wstring(wide[1]) == L"--opened") {
    std::ofstream(OpenedMarker()) << fs::path(wide[2]).string();
    ::LocalFree(wide);
    return 0;
  }
  ::LocalFree(wide);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
