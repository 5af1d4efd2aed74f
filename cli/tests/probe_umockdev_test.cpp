// "zolaria --dock usb dock probe" for real: the program runs libusb against umockdev's device
// files, which this test answers with the emulated dock's model.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dock/emulator/card_image.hpp"
#include "dock/emulator/dock_model.hpp"
#include "dock/emulator/mmc_registers.hpp"
#include "dock/shim/tests/shim_test_support.hpp"
#include "dock/usb/testing/dock_model_function.hpp"
#include "dock/usb/testing/umockdev_usb.hpp"

namespace {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
};

ProgramRun RunProgram(const std::string& command) {
  ProgramRun run;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace

TEST(ProbeUnderUmockdevTest, ProbeOverUsbSeesTheDockThroughLibusb) {
  ASSERT_TRUE(dock::usb::testing::UnderUmockdev()) << "run this program under umockdev-wrapper (ctest does)";
  dock::shim::testing::ScratchFolder folder;
  auto card = dock::emulator::CardImage::Create((folder.path() / "card.img").string(), 4u << 20);
  ASSERT_TRUE(card.image) << card.error;
  dock::emulator::DockSettings settings;
  settings.speed = dock::emulator::BusSpeed::Instant;
  auto model = std::make_shared<dock::emulator::DockModel>(card.image, settings);
  dock::usb::testing::UmockdevUsb testbed(dock::usb::testing::DockModelFunction(model));
  ASSERT_TRUE(testbed.ok()) << testbed.error();

  ::setenv("ZOLPIPE_LOG_DIR", folder.path().c_str(), 1);
  ::unsetenv("ZOLARIA_DOCK");
  ::unsetenv("ZOLARIA_DOCK_ID");
  const ProgramRun run = RunProgram(std::string(ZOLARIA_EXE) + " --dock usb dock probe --json 2>&1");
  ASSERT_EQ(run.exit_code, 0) << run.out;
  EXPECT_NE(run.out.find("\"usb_device\":\"/dev/bus/usb/001/002#vid_1209&pid_7a10#1-1\""), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"watch_present\":true"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"cid\":\"" + dock::emulator::RegisterHex(card.image->cid()) + "\""), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\"capacity\":4194304"), std::string::npos) << run.out;
  EXPECT_GT(testbed.urbs_submitted(), 0u) << "the answers came over the emulated device files";

  // A bus position that holds no dock is not taken for one.
  const ProgramRun elsewhere = RunProgram(std::string(ZOLARIA_EXE) + " --dock usb:1-4 dock probe 2>&1");
  EXPECT_EQ(elsewhere.exit_code, 1) << elsewhere.out;
  EXPECT_NE(elsewhere.out.find("no dock found"), std::string::npos) << elsewhere.out;
  ::unsetenv("ZOLPIPE_LOG_DIR");
}
