/*
 * AppendToFile is tried on real files in a temporary folder: text must land at the end, also
 * through a symbolic link, and targets of other kinds must be refused. Success is judged by
 * reading the file back, refusal by the path and a telling word in the error.
 */
#include "platform/append_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "testing/temp_folder.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string here, not as an error.
std::string Contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(AppendFileTest, LinesGoAtTheEndOfTheFileOrOfTheFileALinkNames) {
  zolaria::testing::TempFolder dir;
  const fs::path file = dir.path() / "card.img.control";
  // The file does not exist yet, so the first append also has to create it.
  ASSERT_TRUE(AppendToFile(file, "unplug\n").ok);
  ASSERT_TRUE(AppendToFile(file, "replug\n").ok);
  EXPECT_EQ(Contents(file), "unplug\nreplug\n");
  fs::create_symlink(file, dir.path() / "link.control");
  ASSERT_TRUE(AppendToFile(dir.path() / "link.control", "watch-out\n").ok);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.control"));
  EXPECT_EQ(Contents(file), "unplug\nreplug\nwatch-out\n");
}

// Each of these once blocked the writer for good (a FIFO nobody reads) or wrote into a device;
// now each is refused at once, by name, and stays what it was.
TEST(AppendFileTest, WhatIsNotAPlainFileIsRefusedByNameWithoutWaiting) {
  zolaria::testing::TempFolder dir;
  const fs::path fifo = dir.path() / "fifo.control", folder = dir.path() / "folder.control",
                 device = dir.path() / "device.control",
                 missing_folder = dir.path() / "no" / "x.control";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_directory(folder);
  // Writes to /dev/full fail for want of space. Expecting "not a plain file" shows that the link
  // was followed and its target refused by kind, not by a failed write.
  fs::create_symlink("/dev/full", device);
  struct Case {
    fs::path path;
    const char* says;
  } cases[] = {{fifo, "FIFO"}, {folder, "folder"}, {device, "not a plain file"}, {missing_folder, "cannot be written"}};
  for (const auto& c : cases) {
    const auto result = AppendToFile(c.path, "unplug\n");
    EXPECT_FALSE(result.ok) << c.path;
    EXPECT_NE(result.error.find(c.path.string()), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(c.says), std::string::npos) << result.error;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_empty(folder));
  // The missing parent folder must not be created along the way.
  EXPECT_FALSE(fs::exists(missing_folder.parent_path()));
}

}  // namespace
}  // namespace platform
