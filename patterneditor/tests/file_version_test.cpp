/*
 * Checks reading a version string out of a program file, using the running test program as the
 * sample. ReadFileVersion is tested as a whole, while LoadFileVersionInfo and QueryVersionValue
 * are tested as the steps of loading a block and looking up a path in it. Files without such a
 * block, and a block with a wrong length, must give no value.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "patterneditor/tests/temp_folder.hpp"
#include "platform/file_version.hpp"
#include "platform/version_resource.hpp"

// This test program carries a version resource of its own, in US English / Unicode.
ZOLARIA_VERSION_RESOURCE(0x0409, 0x04B0, "7.8.9-test");

namespace {

// The link names the running executable whatever the current folder is, so the tests find the
// resource built into it.
std::filesystem::path Self() { return std::filesystem::read_symlink("/proc/self/exe"); }

TEST(FileVersion, ReadsTheFileVersionOfAProgram) {
  EXPECT_EQ(platform::ReadFileVersion(Self()), "7.8.9-test");
}

TEST(FileVersion, TranslationHalvesAreExchangedIntoTheBlockName) {
  const auto info = platform::LoadFileVersionInfo(Self());
  ASSERT_TRUE(info);
  const auto translation = platform::QueryVersionValue(*info, "\\VarFileInfo\\Translation");
  ASSERT_TRUE(translation);
  // Each half is stored low byte first: 0x0409 as 09 04, then 0x04B0 as B0 04. Read as one 32-bit
  // number that is 04B00409, while the block name needs 040904B0.
  EXPECT_EQ(std::vector<uint8_t>(translation->begin(), translation->end()),
            (std::vector<uint8_t>{0x09, 0x04, 0xB0, 0x04}));
  // The lower-case key also shows that names match without regard to case.
  EXPECT_TRUE(platform::QueryVersionValue(*info, "\\StringFileInfo\\040904B0\\fileversion"));
  EXPECT_FALSE(platform::QueryVersionValue(*info, "\\StringFileInfo\\04b00409\\FileVersion"));
}

TEST(FileVersion, FilesWithoutVersionInformationHaveNone) {
  pattern::testing::TempFolder folder;
  EXPECT_FALSE(platform::ReadFileVersion(folder / "missing"));
  pattern::testing::WriteBytes(folder / "text", {'h', 'e', 'l', 'l', 'o'});
  EXPECT_FALSE(platform::ReadFileVersion(folder / "text"));
  // An ELF file cut short after its header.
  std::ifstream in(Self(), std::ios::binary);
  std::vector<uint8_t> head(200);
  in.read(reinterpret_cast<char*>(head.data()), 200);
  pattern::testing::WriteBytes(folder / "cut", head);
  EXPECT_FALSE(platform::ReadFileVersion(folder / "cut"));
  EXPECT_FALSE(platform::ReadFileVersion("/bin/sh"));
}

TEST(FileVersion, QueryRejectsEntriesRunningPastTheEnd) {
  // Index 12 holds the value's length. 200 reaches far beyond these 17 bytes, so the entry is
  // refused; with 1 and one more byte appended, it ends exactly at the end of the data.
  std::vector<uint8_t> info = {'Z', 'O', 'L', 'V', 'E', 'R', '0', '1', 1, 0, 3, 0, 200, 0, 'a', 'b', 'c'};
  EXPECT_FALSE(platform::QueryVersionValue(info, "abc"));
  info[12] = 1;
  info.push_back('v');
  EXPECT_TRUE(platform::QueryVersionValue(info, "ABC"));
}

}  // namespace
