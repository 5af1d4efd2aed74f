#include "platform/file_space.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "testing/temp_folder.hpp"

namespace {

using zolaria::testing::TempFolder;

TEST(FileSpaceTest, ReservesBlocksAndKeepsTheContents) {
  TempFolder dir;
  const std::string path = dir / "image";
  std::ofstream(path, std::ios::binary) << "head";
  std::filesystem::resize_file(path, 1 << 20);  // sparse
  std::string error;
  ASSERT_TRUE(platform::ReserveFileSpace(path, 1 << 20, &error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 1 << 20);
  EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, uint64_t{1} << 20);
  std::ifstream in(path, std::ios::binary);
  std::string head(4, '\0');
  in.read(head.data(), 4);
  EXPECT_EQ(head, "head");
}

TEST(FileSpaceTest, SaysWhyTheSpaceCannotBeHad) {
  TempFolder dir;
  std::string error;
  EXPECT_FALSE(platform::ReserveFileSpace(dir / "missing", 512, &error));
  EXPECT_EQ(error, "cannot open " + (dir / "missing") + ": No such file or directory");

  // A file size limit stands in for a full disk: the reservation fails and names the file.
  const std::string path = dir / "limited";
  std::ofstream(path, std::ios::binary).put('x');
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  limited.rlim_cur = 64 * 1024;
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const bool reserved = platform::ReserveFileSpace(path, 1 << 20, &error);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, previous);
  EXPECT_FALSE(reserved);
  EXPECT_EQ(error, "cannot reserve 1048576 bytes for " + path + ": File too large");
}

}  // namespace
