#include "dock/emulator/control_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "dock/emulator/emulator_setting.hpp"
#include "dock/emulator/tests/test_support.hpp"

namespace dock::emulator {
namespace {

// Waits for what the watcher thread does; the bound only keeps a broken watcher from hanging.
template <typename Done>
bool Eventually(Done done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

TEST(ControlFileTest, ActionWords) {
  for (auto action : {DockAction::WatchIn, DockAction::WatchOut, DockAction::Unplug, DockAction::Replug})
    EXPECT_EQ(ParseDockAction(DockActionWord(action)), action);
  EXPECT_EQ(ParseDockAction("watch-out\r"), DockAction::WatchOut);
  for (const char* bad : {"", "watch", "WATCH-OUT", "unplug now", "replug-"}) EXPECT_FALSE(ParseDockAction(bad)) << bad;
}

TEST(ControlFileTest, ADockAppliesTheLinesWrittenAfterItOpened) {
  testing::TempDir folder;
  const std::string image = folder / "card.img";
  ASSERT_TRUE(CardImage::Create(image, 1u << 20).image);
  // A line from an earlier run is history, not an order for this dock.
  ASSERT_TRUE(SendDockAction(image, DockAction::Unplug, nullptr));

  auto dock = OpenEmulatedDock("emulator:" + image + ",speed=instant");
  ASSERT_TRUE(dock.model) << dock.error;
  ASSERT_TRUE(dock.controls);
  EXPECT_TRUE(dock.model->plugged());
  EXPECT_TRUE(dock.model->Status().present());

  ASSERT_TRUE(SendDockAction(image, DockAction::WatchOut, nullptr));
  EXPECT_TRUE(Eventually([&] { return !dock.model->Status().present(); }));
  {
    std::ofstream(ControlFilePath(image), std::ios::app) << "nonsense\nwatch-";  // half a line waits
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_FALSE(dock.model->Status().present());
  {
    std::ofstream(ControlFilePath(image), std::ios::app) << "in\nunplug\n";
  }
  EXPECT_TRUE(Eventually([&] { return !dock.model->plugged(); }));
  ASSERT_TRUE(SendDockAction(image, DockAction::Replug, nullptr));
  EXPECT_TRUE(Eventually([&] { return dock.model->plugged(); }));
  EXPECT_TRUE(dock.model->Status().present()) << "the watch put back in stays in across the replug";
}

// A control file grown to a terribly long file at once (truncate -s 1T) once had the watcher
// allocate all of it; a FIFO in its place blocked the watcher so the dock could never close.
// Both are passed over and later orders still arrive.
TEST(ControlFileTest, AHugeJumpOrAFifoInTheFilesPlaceIsPassedOver) {
  testing::TempDir folder;
  const std::string image = folder / "card.img";
  ASSERT_TRUE(CardImage::Create(image, 1u << 20).image);
  const auto control = ControlFilePath(image);
  {
    auto dock = OpenEmulatedDock("emulator:" + image + ",speed=instant");
    ASSERT_TRUE(dock.model) << dock.error;
    ASSERT_TRUE(SendDockAction(image, DockAction::WatchOut, nullptr));
    ASSERT_TRUE(Eventually([&] { return !dock.model->Status().present(); }));
    std::filesystem::resize_file(control, uint64_t{1} << 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_TRUE(SendDockAction(image, DockAction::Unplug, nullptr));
    EXPECT_TRUE(Eventually([&] { return !dock.model->plugged(); }));

    std::filesystem::remove(control);
    ASSERT_EQ(::mkfifo(control.c_str(), 0644), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::string error;
    EXPECT_FALSE(SendDockAction(image, DockAction::Replug, &error));
    EXPECT_NE(error.find(control.string()), std::string::npos) << error;
  }  // the watcher stops: it was never left waiting on the FIFO
  EXPECT_TRUE(std::filesystem::is_fifo(control));
}

TEST(ControlFileTest, SendingToAnUnwritableFolderSaysSo) {
  std::string error;
  EXPECT_FALSE(SendDockAction("/nonexistent-folder/card.img", DockAction::WatchIn, &error));
  EXPECT_NE(error.find("/nonexistent-folder/card.img.control"), std::string::npos) << error;
}

}  // namespace
}  // namespace dock::emulator
