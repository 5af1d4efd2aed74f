/*
 * Runs "zolaria dock control", which steers an emulated dock by appending one action per line to a
 * control file named after the card image. The dock is named by the --dock option or the
 * ZOLARIA_DOCK variable, and its image must already exist as a regular file. The refusal tests
 * check that a rejected command reports nothing as sent.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cli/tests/run_zolaria.hpp"

using cli::testing::RunZolaria;
using cli::testing::TempFolder;

namespace {
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
}  // namespace

TEST(DockControlTest, AppendsTheActionsForTheEmulatedDock) {
  TempFolder work;
  const std::string image = work / "card.img";
  // The card has to be made first, because the command refuses an image that does not exist.
  ASSERT_EQ(RunZolaria({"card", "create", image, "--size", "1M"}).exit_code, 0);
  auto run = RunZolaria({"--dock", "emulator:" + image + ",speed=instant", "dock", "control", "watch-out", "unplug"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The options after the comma belong to the dock and not to the path, so the file is
  // card.img.control.
  EXPECT_EQ(ReadText(image + ".control"), "watch-out\nunplug\n");
  run = RunZolaria({"dock", "control", "replug"}, {{"ZOLARIA_DOCK", "emulator:" + image}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The earlier lines remain: a later run adds to the file, whichever way the dock was named.
  EXPECT_EQ(ReadText(image + ".control"), "watch-out\nunplug\nreplug\n");
}

TEST(DockControlTest, RefusesWhatItCannotSend) {
  TempFolder work;
  const std::string image = work / "card.img";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string says;
  };
  // The image is never created here. "watch-in explode" still gives exit code 2, so the actions
  // are checked before the image.
  const Case cases[] = {
      {{"dock", "control", "unplug"}, 2, "only an emulated dock"},
      {{"--dock", "usb", "dock", "control", "unplug"}, 2, "only an emulated dock"},
      {{"--dock", "emulator:" + image, "dock", "control"}, 2, "usage"},
      {{"--dock", "emulator:" + image, "dock", "control", "watch-in", "explode"}, 2, "unknown action 'explode'"},
      {{"--dock", "emulator:/nonexistent-folder/c.img", "dock", "control", "unplug"}, 1, "cannot write"},
      // No image, no emulated dock to steer: it used to print "sent" and leave a stray control file.
      {{"--dock", "emulator:" + image, "dock", "control", "unplug"}, 1, "there is no card image " + image},
      {{"--dock", "emulator:" + work.path().string(), "dock", "control", "unplug"}, 1, "is a folder, not a card image"},
  };
  for (const auto& c : cases) {
    // An empty ZOLARIA_DOCK keeps a value from the caller's environment out of the result, above
    // all for the case that names no dock.
    const auto run = RunZolaria(c.args, {{"ZOLARIA_DOCK", ""}});
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("sent"), std::string::npos) << run.out;
  }
  EXPECT_FALSE(std::ifstream(image + ".control").good()) << "a refused line sends nothing at all";
  // This path lies beside the temporary folder and not in it, so it needs a check of its own.
  EXPECT_FALSE(std::filesystem::exists(work.path().string() + ".control"));
}

// A FIFO or device as the image has no emulated dock on it: nothing is sent. A FIFO nobody reads
// as the control file once blocked the command for good; a folder or device there is refused too.
TEST(DockControlTest, RefusesImagesAndControlFilesThatAreNotFiles) {
  TempFolder work;
  const std::string fifo_image = work / "fifo.img", device_image = work / "device.img", image = work / "card.img";
  ASSERT_EQ(::mkfifo(fifo_image.c_str(), 0644), 0);
  // The path itself is a link; the command has to judge what it leads to, a device.
  std::filesystem::create_symlink("/dev/zero", device_image);
  for (const auto& bad : {fifo_image, device_image}) {
    const auto run = RunZolaria({"--dock", "emulator:" + bad, "dock", "control", "unplug"}, {{"ZOLARIA_DOCK", ""}});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find(bad + " is not a regular file"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(std::filesystem::exists(bad + ".control"));
  }
  // A proper image leaves the control file as the thing to refuse in the cases below.
  ASSERT_EQ(RunZolaria({"card", "create", image, "--size", "1M"}).exit_code, 0);
  const std::string control = image + ".control";
  struct Case {
    void (*make)(const std::string&);
    const char* says;
  } cases[] = {{[](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }, "FIFO"},
               {[](const std::string& p) { std::filesystem::create_directory(p); }, "folder"},
               {[](const std::string& p) { std::filesystem::create_symlink("/dev/full", p); }, "not a plain file"}};
  for (const auto& c : cases) {
    // remove takes away a link itself and not its target. On the first pass nothing is there yet,
    // and it returns false without an error.
    std::filesystem::remove(control);
    c.make(control);
    const auto run = RunZolaria({"--dock", "emulator:" + image, "dock", "control", "unplug"}, {{"ZOLARIA_DOCK", ""}});
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_NE(run.err.find(control), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}
