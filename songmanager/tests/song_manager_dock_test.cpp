// The song manager's flows through libzolcard's exports against the emulated dock (zolpipe in
// process): the watch found and connected by the library's status message, songs picked in the
// folder tree, downloaded, dropped, moved, written by the update, deleted and lost with the watch;
// the card's directory checked after each write.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "cardlib/testing/dock_rig.hpp"
#include "cardlib/layout/card_directory.hpp"
#include "dock/interface/request_codes.hpp"
#include "dock/bus/dock_bus.hpp"
#include "dock/emulator/control_file.hpp"
#include "dock/emulator/emulated_usb.hpp"
#include "platform/clock.hpp"
#include "platform/message_box.hpp"
#include "platform/scripted_messages.hpp"
#include "songmanager/songlist/song_manager.hpp"
#include "songmanager/songlist/zolcard_library.hpp"
#include "zolcard/zolcard_host.h"

namespace {

using namespace songmanager;
namespace fs = std::filesystem;

constexpr uint32_t kCardSize = 4u << 20;

class NoView final : public SongManagerView {
 public:
  int ChooseDock(const std::vector<std::string>&) override { return 0; }
  void CloseMainWindow() override { ++closed; }
  void Changed(uint32_t) override {
    if (on_change) on_change();
  }
  int closed = 0;
  std::function<void()> on_change;
};

std::vector<uint8_t> Mp3(uint32_t bytes, uint8_t seed) {
  std::vector<uint8_t> data(bytes);
  for (uint32_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 31 + seed);
  const uint8_t header[] = {0xFF, 0xFB, 0x90, 0x64};
  std::memcpy(data.data(), header, sizeof header);
  return data;
}

// The card library finds its folder when it is loaded, before any test runs: the folders must
// be moved by the environment the program starts with (ctest gives it).
const char* const kHomeAtStart = std::getenv("ZOLARIA_HOME");

class SongManagerDockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(kHomeAtStart, nullptr) << "run with ZOLARIA_HOME set to a folder the test may empty";
    fs::remove_all(home_);
    fs::create_directories(home_);
    platform::SetMessageBoxPort(boxes_);
    ASSERT_EQ(ZolSelectDialogViews(ZOL_VIEWS_NONE), 1);
    cardlib::testing::RigOptions options;
    options.card_size = kCardSize;
    rig_ = std::make_unique<cardlib::testing::DockRig>(options);
    ASSERT_TRUE(rig_->ok()) << rig_->error();
    fs::create_directories(music_);
    for (int i = 0; i < 3; ++i) {
      files_.push_back(Mp3(30000 + 7000 * static_cast<uint32_t>(i), static_cast<uint8_t>(i)));
      std::ofstream(music_ / ("song" + std::to_string(i) + ".mp3"), std::ios::binary)
          .write(reinterpret_cast<const char*>(files_.back().data()), static_cast<long>(files_.back().size()));
    }
  }
  void TearDown() override {
    view_.on_change = nullptr;
    manager_.reset();
    rig_.reset();
    platform::SetMessageBoxPort(nullptr);
  }
  bool PumpUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      script_.DeliverPending();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  cardlib::CardDirectory Directory() {
    const auto bytes = rig_->CardBytes(0, cardlib::kDirectorySize);
    return cardlib::ReadCardDirectory(
        std::span<const uint8_t, cardlib::kDirectorySize>(bytes.data(), cardlib::kDirectorySize), kCardSize);
  }
  TreeItemId File(int i) {
    const auto& tree = manager_->tree();
    return tree.FindChild(tree.item(tree.root())->children.at(0), " song" + std::to_string(i) + ".mp3");
  }
  std::vector<std::string> Numbers() {
    std::vector<std::string> n;
    for (const auto& row : manager_->song_rows()) n.push_back(row.number + " " + row.name);
    return n;
  }
  // The card holds these files' bytes, in this order.
  void ExpectCard(const std::vector<int>& order) {
    const auto d = Directory();
    ASSERT_EQ(d.songs.size(), order.size());
    for (size_t k = 0; k < order.size(); ++k) {
      const auto& file = files_[static_cast<size_t>(order[k])];
      EXPECT_EQ(d.songs[k].entry.length, file.size()) << k;
      EXPECT_EQ(rig_->CardBytes(d.songs[k].entry.start, static_cast<uint32_t>(file.size())), file) << k;
    }
  }

  fs::path home_ = kHomeAtStart != nullptr ? fs::path(kHomeAtStart) : fs::path();
  fs::path music_ = home_ / "music";
  std::vector<std::vector<uint8_t>> files_;
  std::shared_ptr<platform::ScriptedClock> clock_ = std::make_shared<platform::ScriptedClock>();
  platform::ScopedClock use_clock_{clock_};
  platform::ScriptedMessageLoop script_;
  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  std::unique_ptr<cardlib::testing::DockRig> rig_;
  ZolcardLibrary library_;
  NoView view_;
  std::unique_ptr<SongManager> manager_;
};

TEST_F(SongManagerDockTest, TheWholeRoadOfSongsToTheWatch) {
  manager_ = std::make_unique<SongManager>(library_, view_);
  manager_->Initialise({{"(music)", music_.string(), kImageFixedDrive}},
                       {fs::path(ZOLARIA_DATA_DIR) / "chardata", home_ / "data" / "chardata"});
  EXPECT_EQ(manager_->character_lines().front().text, " [ NONE ] ");
  EXPECT_GT(manager_->character_lines().size(), 1u) << "the installed patterns";

  // A fresh card: the library offers to initialise it; yes.
  boxes_->Answer(platform::MessageAnswer::Yes);
  manager_->OnFirstShow();
  ASSERT_NE(manager_->current_interface(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return manager_->connected(); })) << rig_->LogText();
  EXPECT_EQ(manager_->icon(), kConnectedIcon);
  EXPECT_TRUE(manager_->song_rows().empty());
  EXPECT_EQ(manager_->total_memory_text(), "4096 KB ");
  EXPECT_EQ(manager_->free_memory_text(), std::to_string((kCardSize - 0x4200) / 1024) + " KB ");

  // Two songs downloaded (pending), one of them with a character; then written.
  manager_->OnTreeSelectionChanged(File(0));
  ASSERT_TRUE(manager_->analyser().downloadable());
  manager_->DownloadSong();
  manager_->OnTreeSelectionChanged(File(1));
  manager_->SelectCharacter(1);
  manager_->DropSongFile(-1);
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"1* song0.mp3", "2* song1.mp3"}));
  EXPECT_TRUE(Directory().songs.empty()) << "nothing written before the update";
  manager_->UpdateWatch();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"1 song0.mp3", "2 song1.mp3"}));
  ExpectCard({0, 1});
  const auto pattern = manager_->character_lines()[1].path;
  std::ifstream in(pattern, std::ios::binary);
  const std::vector<uint8_t> chr{std::istreambuf_iterator<char>(in), {}};
  ASSERT_GE(chr.size(), 128u);
  EXPECT_EQ(rig_->CardBytes(cardlib::kAnimationAreaAddress + 128, 128),
            std::vector<uint8_t>(chr.begin(), chr.begin() + 128));

  // A drop on the first row puts the new song there; a move by LISTDOWN; then written.
  manager_->OnTreeSelectionChanged(File(2));
  manager_->DropSongFile(0);
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"1* song2.mp3", "2 song0.mp3", "3 song1.mp3"}));
  manager_->SetSelectedRows({1});
  manager_->OnSongSelectionChanged();
  manager_->MoveSongDown();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"1* song2.mp3", "2 song1.mp3", "3 song0.mp3"}));
  manager_->UpdateWatch();
  ExpectCard({2, 1, 0});

  // Delete the middle one: the library writes the directory at once.
  manager_->SetSelectedRows({1});
  manager_->OnSongSelectionChanged();
  manager_->DeleteSongs();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"1 song2.mp3", "2 song0.mp3"}));
  ExpectCard({2, 0});

  // The inactivity timer lets the card go; the next update connects again by itself.
  clock_->Advance(kInactivityMs);
  script_.DeliverPending();
  EXPECT_EQ(manager_->icon(), kNormalIcon);
  manager_->OnTreeSelectionChanged(File(1));
  manager_->DownloadSong();
  manager_->UpdateWatch();
  ExpectCard({2, 0, 1});

  // The watch taken out: the status monitor tells the window, which resets.
  rig_->model().RemoveWatch();
  ASSERT_TRUE(PumpUntil([&] { return !manager_->connected(); })) << rig_->LogText();
  EXPECT_TRUE(manager_->song_rows().empty());
  EXPECT_EQ(manager_->free_memory_text(), "KB ");
  EXPECT_EQ(manager_->connection_flags(), kDockOpened | kDockOpenedToo);
  // Put back: connected again, the card's list as it was.
  rig_->model().InsertWatch();
  ASSERT_TRUE(PumpUntil([&] { return manager_->connected(); })) << rig_->LogText();
  EXPECT_EQ(boxes_->shown().size(), 1u) << "only the first connect asked about initialising";
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"1 song2.mp3", "2 song0.mp3", "3 song1.mp3"}));

  manager_->ExitApplication();
  EXPECT_EQ(view_.closed, 1) << "nothing pending: no question";
  manager_->Shutdown(WindowGeometry{1, 2, 3, 4, false});
  EXPECT_TRUE(fs::exists(home_ / "config" / "zolsync.ini"));
}

// The owner unplugs the dock and plugs it in again through the plug control of the running
// emulated dock (IMAGE.control): the library tells the window the dock is gone, the bus tells it
// the dock is back, and the window finds it, opens it and connects the watch with nothing else
// done.
TEST_F(SongManagerDockTest, ADockPluggedInAgainIsFoundAndConnected) {
  // Real time: zolpipe tells of a lost dock only after its reads have failed for about 2 s, as
  // it does for an owner.
  platform::ScopedClock real_time(nullptr);
  // The rig's dock, on a bus of its own that tells the process's windows of it, with its control
  // file read as a dock opened on the image reads it.
  const std::shared_ptr<dock::emulator::DockModel> model(std::shared_ptr<void>{}, &rig_->model());
  auto bus = std::make_shared<dock::emulator::EmulatedUsbBus>(model);
  const auto arrivals = dock::bus::TellDockArrivals(*bus, model->settings().identity);
  ASSERT_NE(arrivals, nullptr);
  const std::string image = model->card().path();
  dock::emulator::ControlFileWatcher controls(model, image, 20);

  manager_ = std::make_unique<SongManager>(library_, view_);
  manager_->Initialise({{"(music)", music_.string(), kImageFixedDrive}}, {});
  boxes_->Answer(platform::MessageAnswer::Yes);  // a fresh card: initialise it
  manager_->OnFirstShow();
  ASSERT_TRUE(PumpUntil([&] { return manager_->connected(); })) << rig_->LogText();
  manager_->OnTreeSelectionChanged(File(0));
  manager_->DownloadSong();
  manager_->UpdateWatch();
  ExpectCard({0});
  EXPECT_TRUE(manager_->arrivals_told());

  // Unplugged and plugged in again at once ("dock control unplug replug"): the dock is back
  // before zolpipe, whose reads fail for a while first, tells the library it is gone. The window
  // may hear of the loss and find the dock again within one delivery of messages, so the loss is
  // seen in what the window was told (every change of its state), not by looking in between; the
  // dock opened anew (its events registered again) and the card connected tell the rest.
  std::vector<bool> connections{manager_->connected()};
  view_.on_change = [&] {
    if (manager_->connected() != connections.back()) connections.push_back(manager_->connected());
  };
  std::string error;
  const uint32_t registered = rig_->Requests(dock::IOCTL_DOCK_REGISTER_EVENTS);
  ASSERT_TRUE(dock::emulator::SendDockAction(image, dock::emulator::DockAction::Unplug, &error)) << error;
  ASSERT_TRUE(dock::emulator::SendDockAction(image, dock::emulator::DockAction::Replug, &error)) << error;
  ASSERT_TRUE(PumpUntil([&] {
    return rig_->Requests(dock::IOCTL_DOCK_REGISTER_EVENTS) > registered && manager_->connected() &&
           connections.size() >= 3;
  })) << rig_->LogText();
  view_.on_change = nullptr;
  EXPECT_EQ(connections, (std::vector<bool>{true, false, true})) << "lost, then found and connected again";
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"1 song0.mp3"}));

  // Unplugged, the loss told, and only then plugged in again.
  ASSERT_TRUE(dock::emulator::SendDockAction(image, dock::emulator::DockAction::Unplug, &error)) << error;
  ASSERT_TRUE(PumpUntil([&] { return manager_->connection_flags() == 0; })) << rig_->LogText();
  EXPECT_TRUE(manager_->song_rows().empty());
  ASSERT_TRUE(dock::emulator::SendDockAction(image, dock::emulator::DockAction::Replug, &error)) << error;
  ASSERT_TRUE(PumpUntil([&] { return manager_->connected(); })) << rig_->LogText();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"1 song0.mp3"}));
  EXPECT_EQ(boxes_->shown().size(), 1u) << "only the first connect asked about initialising";
  manager_->Shutdown(WindowGeometry{1, 2, 3, 4, false});
}

// Songs waiting for an update wait for their watch through its removal and through an update that
// failed when the watch went half way: back in the dock, the same card gets them again.
TEST_F(SongManagerDockTest, PendingSongsWaitForTheirWatchThroughARemovalAndAFailedUpdate) {
  manager_ = std::make_unique<SongManager>(library_, view_);
  manager_->Initialise({{"(music)", music_.string(), kImageFixedDrive}}, {});
  boxes_->Answer(platform::MessageAnswer::Yes);  // a fresh card: initialise it
  manager_->OnFirstShow();
  ASSERT_TRUE(PumpUntil([&] { return manager_->connected(); })) << rig_->LogText();
  manager_->OnTreeSelectionChanged(File(0));
  manager_->DownloadSong();
  manager_->UpdateWatch();
  ExpectCard({0});
  manager_->OnTreeSelectionChanged(File(1));
  manager_->DownloadSong();
  ASSERT_EQ(Numbers(), (std::vector<std::string>{"1 song0.mp3", "2* song1.mp3"}));

  rig_->model().RemoveWatch();
  ASSERT_TRUE(PumpUntil([&] { return !manager_->connected(); })) << rig_->LogText();
  EXPECT_EQ(manager_->held_songs(), 1u);
  rig_->model().InsertWatch();
  ASSERT_TRUE(PumpUntil([&] { return manager_->connected(); })) << rig_->LogText();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"1 song0.mp3", "2* song1.mp3"}));

  // The watch goes in the middle of the update's first song.
  manager_->OnTreeSelectionChanged(File(2));
  manager_->DownloadSong();
  const auto removals = [&] {
    const std::string log = rig_->LogText();
    size_t n = 0;
    for (size_t at = log.find("signal event 2"); at != std::string::npos; at = log.find("signal event 2", at + 1)) ++n;
    return n;
  };
  const size_t removed_before = removals();
  dock::emulator::DockFaults faults;
  faults.remove_after_bytes = 20000;
  rig_->model().SetFaults(faults);
  manager_->UpdateWatch();
  EXPECT_FALSE(manager_->connected());
  EXPECT_EQ(manager_->held_songs(), 2u);
  ExpectCard({0});
  rig_->model().SetFaults({});
  // The dock holds one interrupt report: the watch goes back in only once its removal was read.
  ASSERT_TRUE(PumpUntil([&] { return removals() > removed_before; })) << rig_->LogText();
  rig_->model().InsertWatch();
  ASSERT_TRUE(PumpUntil([&] { return manager_->connected(); })) << rig_->LogText();
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"1 song0.mp3", "2* song1.mp3", "3* song2.mp3"}));
  manager_->UpdateWatch();
  ExpectCard({0, 1, 2});
  EXPECT_EQ(Numbers(), (std::vector<std::string>{"1 song0.mp3", "2 song1.mp3", "3 song2.mp3"}));
  std::vector<std::string> texts;
  for (const auto& box : boxes_->shown()) texts.push_back(box.text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Cannot verify the ID of the MMC. Initialize the MMC?", "Data writing to the MMC failed.",
                       "Not written yet: song1.mp3, song2.mp3; they are written when this watch is back."}));
  manager_->Shutdown(WindowGeometry{1, 2, 3, 4, false});
}

}  // namespace
