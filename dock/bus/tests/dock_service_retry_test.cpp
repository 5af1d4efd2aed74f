// A window that started while another program held the emulated watch gets it once that
// program lets go, without a restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "dock/bus/dock_service.hpp"
#include "dock/driver/tests/listed_dock_paths.hpp"
#include "dock/emulator/card_image.hpp"
#include "testing/environment.hpp"
#include "testing/temp_folder.hpp"

using namespace dock::bus;

namespace {

TEST(DockServiceRetryTest, AnImageAnotherProgramHeldIsTakenOnceItLetsGo) {
  StopDockService();
  zolaria::testing::TempFolder folder;
  zolaria::testing::SetEnv("ZOLPIPE_LOG_DIR", folder.path());
  const std::string image = folder / "card.img";
  ASSERT_TRUE(dock::emulator::CardImage::Create(image, 1u << 20).image);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    auto held = dock::emulator::CardImage::Open(image);
    const char byte = held.image ? 'y' : 'n';
    [[maybe_unused]] const ssize_t n = ::write(ready[1], &byte, 1);
    ::pause();
    std::_Exit(0);
  }
  ::close(ready[1]);  // a holder that dies before it answers ends the read
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  auto service = StartDockService({"emulator:" + image + ",speed=instant", "zolpipe"});
  ASSERT_NE(service, nullptr);
  EXPECT_TRUE(dock::driver::ListedDockPaths().empty());
  EXPECT_NE(service->Refusal().find("the watch is in use by"), std::string::npos) << service->Refusal();
  const DockBus* bus = &service->Bus();

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // Tried again at most once a second: the next search after that finds the dock.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(dock::driver::ListedDockPaths(), std::vector<std::string>{"\\\\.\\ZOLPIPE"});
  EXPECT_EQ(service->Refusal(), "");
  EXPECT_EQ(&service->Bus(), bus) << "the bus keeps its place for those who hold it";
  EXPECT_NE(service->Bus().model, nullptr);
  StopDockService();
  zolaria::testing::UnsetEnv("ZOLPIPE_LOG_DIR");
}

}  // namespace
