#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/file_version.hpp"
#include "platform/version_resource.hpp"
#include "testing/temp_folder.hpp"

// The address and thread sanitizers reserve more address space than a test may limit itself to.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZOLARIA_TEST_UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZOLARIA_TEST_UNDER_SANITIZER 1
#endif
#endif

// This test program carries a version resource of its own, in US English / Unicode.
ZOLARIA_VERSION_RESOURCE(0x0409, 0x04B0, "7.8.9-test");

namespace {

using zolaria::testing::TempFolder;

void WriteBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::filesystem::path Self() { return std::filesystem::read_symlink("/proc/self/exe"); }

TEST(FileVersion, ReadsTheFileVersionOfAProgram) {
  EXPECT_EQ(platform::ReadFileVersion(Self()), "7.8.9-test");
}

TEST(FileVersion, TranslationHalvesAreExchangedIntoTheBlockName) {
  const auto info = platform::LoadFileVersionInfo(Self());
  ASSERT_TRUE(info);
  const auto translation = platform::QueryVersionValue(*info, "\\VarFileInfo\\Translation");
  ASSERT_TRUE(translation);
  EXPECT_EQ(std::vector<uint8_t>(translation->begin(), translation->end()),
            (std::vector<uint8_t>{0x09, 0x04, 0xB0, 0x04}));
  EXPECT_TRUE(platform::QueryVersionValue(*info, "\\StringFileInfo\\040904B0\\fileversion"));
  EXPECT_FALSE(platform::QueryVersionValue(*info, "\\StringFileInfo\\04b00409\\FileVersion"));
}

TEST(FileVersion, FilesWithoutVersionInformationHaveNone) {
  TempFolder folder;
  EXPECT_FALSE(platform::ReadFileVersion(folder / "missing"));
  WriteBytes(folder / "text", {'h', 'e', 'l', 'l', 'o'});
  EXPECT_FALSE(platform::ReadFileVersion(folder / "text"));
  // An ELF file cut short after its header.
  std::ifstream in(Self(), std::ios::binary);
  std::vector<uint8_t> head(200);
  in.read(reinterpret_cast<char*>(head.data()), 200);
  WriteBytes(folder / "cut", head);
  EXPECT_FALSE(platform::ReadFileVersion(folder / "cut"));
  EXPECT_FALSE(platform::ReadFileVersion("/bin/sh"));
}

TEST(FileVersionDeathTest, AHeaderClaimingAHugeSectionTableIsRefusedWithoutReadingIt) {
#if defined(ZOLARIA_TEST_UNDER_SANITIZER)
  GTEST_SKIP() << "the sanitizer needs more address space than the limit below";
#else
  TempFolder folder;
  std::vector<uint8_t> elf(64, 0);
  elf[0] = 0x7F, elf[1] = 'E', elf[2] = 'L', elf[3] = 'F', elf[4] = 2, elf[5] = 1;
  elf[0x28] = 64;                      // section table right after the header
  elf[0x3A] = elf[0x3B] = 0xFF;        // 65535-byte entries
  elf[0x3C] = elf[0x3D] = 0xFF;        // 65535 of them
  WriteBytes(folder / "huge", elf);
  const auto path = folder / "huge";
  // Within 1 GiB of address space, reading such a table in would fail with bad_alloc.
  const auto look_up_within_1_gib = [&path] {
    const rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
    setrlimit(RLIMIT_AS, &limit);
    std::_Exit(platform::ReadFileVersion(path) ? 1 : 0);
  };
  EXPECT_EXIT(look_up_within_1_gib(), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(FileVersion, QueryRejectsEntriesRunningPastTheEnd) {
  std::vector<uint8_t> info = {'Z', 'O', 'L', 'V', 'E', 'R', '0', '1', 1, 0, 3, 0, 200, 0, 'a', 'b', 'c'};
  EXPECT_FALSE(platform::QueryVersionValue(info, "abc"));
  info[12] = 1;
  info.push_back('v');
  EXPECT_TRUE(platform::QueryVersionValue(info, "ABC"));
}

}  // namespace
