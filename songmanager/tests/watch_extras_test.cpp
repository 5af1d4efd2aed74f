// The main window's extra commands over a card library in memory: songs saved back to files
// (never over a file without asking), songs compared with their files, the record rebuilt from
// the card, a folder synced onto the watch after the plan was seen.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/message_box.hpp"
#include "platform/scripted_messages.hpp"
#include "songmanager/songlist/song_manager.hpp"
#include "songmanager/songlist/watch_menu.hpp"
#include "songmanager/tests/fake_card_library.hpp"
#include "songmanager/tests/songs_on_card.hpp"
#include "testing/temp_folder.hpp"

namespace {

using namespace songmanager;
using platform::MessageAnswer;
using songmanager::testing::FakeCardLibrary;
using songmanager::testing::ReadBytes;
using songmanager::testing::SongBytes;
using songmanager::testing::WriteBytes;
namespace fs = std::filesystem;

class ProgressView final : public SongManagerView {
 public:
  int ChooseDock(const std::vector<std::string>&) override { return 0; }
  void CloseMainWindow() override {}
  void Changed(uint32_t) override {}
  bool Progress(const std::string& label, uint64_t, uint64_t) override {
    labels.push_back(label);
    return labels.size() < stop_after;
  }
  void ProgressFinished() override { ++finished; }
  std::vector<std::string> labels;
  size_t stop_after = SIZE_MAX;
  int finished = 0;
};

class WatchExtrasTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetMessageBoxPort(boxes_);
    fs::create_directories(out_);
    manager_.Initialise({{"(music)", music_.string(), kImageFixedDrive}}, {folder_.path()});
    manager_.OnFirstShow();
    platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotWatchAttached, 0);
    script_.DeliverPending();
    ASSERT_TRUE(manager_.connected());
  }
  void TearDown() override { platform::SetMessageBoxPort(nullptr); }
  void Select(std::vector<int> rows) {
    manager_.SetSelectedRows(std::move(rows));
    manager_.OnSongSelectionChanged();
  }
  std::vector<uint8_t> Audio(size_t k) const { return songs_.Audio(k); }
  std::string LastBox() const { return boxes_->shown().empty() ? std::string() : boxes_->shown().back().text; }

  std::shared_ptr<platform::ScriptedClock> clock_ = std::make_shared<platform::ScriptedClock>();
  platform::ScopedClock use_clock_{clock_};
  platform::ScriptedMessageLoop script_;
  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  zolaria::testing::TempFolder folder_;
  fs::path music_ = folder_.path() / "music";
  fs::path out_ = folder_.path() / "out";
  FakeCardLibrary library_;
  songmanager::testing::SongsOnCard songs_{music_, library_};
  const std::vector<std::vector<uint8_t>>& files_ = songs_.files;
  const std::vector<cardlib::SongRecord>& records_ = songs_.records;
  ProgressView view_;
  SongManager manager_{library_, view_, SettingsFile(folder_.path() / "zolsync.ini")};
};

TEST_F(WatchExtrasTest, SavedSongsAreTheFilesFromTheirAudioOffsetAndNoFileIsReplacedUnasked) {
  Select({0, 1});
  ASSERT_TRUE(manager_.CanReadSelectedSongs());
  const std::vector<uint8_t> mine = {'m', 'i', 'n', 'e'};
  WriteBytes(out_ / "two.mp3", mine);

  // The first save keeps the file that is there; the second replaces it when told to.
  boxes_->Answer(MessageAnswer::No);
  ExtraReport report = manager_.SaveSongsToPc(out_);
  EXPECT_EQ(ReadBytes(out_ / "one.mp3"), Audio(0));
  EXPECT_EQ(ReadBytes(out_ / "two.mp3"), mine);
  EXPECT_FALSE(report.ok);
  EXPECT_EQ(report.summary, "Saved 1 of 2 songs to " + out_.string() + ".");
  const auto shown = boxes_->shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, (out_ / "two.mp3").string() + " is there already. Do you want to replace it?");
  EXPECT_NE(shown[1].text.find("was kept"), std::string::npos) << shown[1].text;
  EXPECT_GE(view_.labels.size(), 1u);
  EXPECT_EQ(view_.finished, 1);
  // Every read ran with the link flag set, and the timer runs again afterwards.
  EXPECT_EQ(library_.Last("ExReadSingleBlock")->link, 1u);
  EXPECT_TRUE(manager_.timer_running());

  boxes_->Clear();
  boxes_->Answer(MessageAnswer::Yes);  // one.mp3
  boxes_->Answer(MessageAnswer::Yes);  // two.mp3
  report = manager_.SaveSongsToPc(out_);
  EXPECT_TRUE(report.ok) << report.summary;
  EXPECT_EQ(ReadBytes(out_ / "one.mp3"), Audio(0));
  EXPECT_EQ(ReadBytes(out_ / "two.mp3"), Audio(1));
}

TEST_F(WatchExtrasTest, SongsThatCannotBeSavedLeaveNoFileAndSaySo) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* line;
  };
  const std::vector<Case> cases = {
      {"pending", [this] { library_.on_card[1] = 0; }, "waits for the next update"},
      {"unreadable", [this] { library_.read_block_result = 0; }, "could not be read from the watch"},
      {"stopped", [this] { view_.stop_after = 1; }, "stopped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    library_.on_card = {1, 1};
    library_.read_block_result = -1;
    view_.stop_after = SIZE_MAX;
    c.arrange();
    Select({1});
    boxes_->Clear();
    const ExtraReport report = manager_.SaveSongsToPc(out_);
    EXPECT_FALSE(report.ok);
    EXPECT_FALSE(fs::exists(out_ / "two.mp3"));
    ASSERT_EQ(report.lines.size(), 1u);
    EXPECT_NE(report.lines[0].find(c.line), std::string::npos) << report.lines[0];
    ASSERT_EQ(boxes_->shown().size(), 1u);
    EXPECT_EQ(boxes_->shown()[0].caption, "Error Message");
  }
  // A folder that is not there is named.
  Select({0});
  const ExtraReport report = manager_.SaveSongsToPc(folder_.path() / "nowhere");
  EXPECT_EQ(report.summary, (folder_.path() / "nowhere").string() + ": not a folder; nothing was saved.");
  EXPECT_EQ(library_.Count("ExReadSingleBlock"), 2u) << "only the unreadable and the stopped read";
}

TEST_F(WatchExtrasTest, VerifyNamesTheSongWhoseBytesDifferAndWhere) {
  library_.card[library_.starts[1] + 5000] ^= 0xFF;
  WriteBytes(music_ / "one.mp3", SongBytes(30001, 1));  // edited since it was added
  const ExtraReport report = manager_.VerifySongsOnWatch();
  EXPECT_FALSE(report.ok);
  ASSERT_GE(report.lines.size(), 2u);
  EXPECT_NE(report.lines[0].find("has changed since it was added"), std::string::npos) << report.lines[0];
  EXPECT_EQ(report.lines[1], "song 2 (two.mp3): the watch's bytes differ from " + (music_ / "two.mp3").string() +
                                 " at byte 5000 of the song.");
  // The fake card has no directory: that is said too.
  EXPECT_NE(report.summary.find("the directory differs"), std::string::npos) << report.summary;
  EXPECT_EQ(LastBox().substr(LastBox().size() - report.summary.size()), report.summary);
}

TEST_F(WatchExtrasTest, RebuildingTheRecordShowsTheAdoptedSongsOrChangesNothing) {
  // The record file was of another card: the user declined to initialise, the list is empty.
  library_.read_result = 0;
  platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotWatchRemoved, 0);
  platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotWatchAttached, 0);
  script_.DeliverPending();
  ASSERT_FALSE(manager_.connected());
  ASSERT_TRUE(manager_.CanRebuildRecord());

  library_.adopt_result = 0;  // refused: the library has said why
  boxes_->Clear();
  EXPECT_FALSE(manager_.RebuildRecordFromWatch().ok);
  EXPECT_TRUE(boxes_->shown().empty());
  EXPECT_FALSE(manager_.connected());

  library_.adopt_result = 1;
  library_.adopted = {records_[1]};
  const ExtraReport report = manager_.RebuildRecordFromWatch();
  EXPECT_TRUE(report.ok);
  EXPECT_TRUE(manager_.connected());
  ASSERT_EQ(manager_.song_rows().size(), 1u);
  EXPECT_EQ(manager_.song_rows()[0].name, "two.mp3");
  EXPECT_TRUE(manager_.enabled(kRenewalButton));
  EXPECT_EQ(library_.Last("AdoptCard")->link, 1u);

  library_.adopt_result = 2;
  EXPECT_EQ(manager_.RebuildRecordFromWatch().summary,
            "The PC's record already describes this watch; nothing was changed.");
  EXPECT_EQ(manager_.song_rows().size(), 1u);
}

TEST_F(WatchExtrasTest, SyncAddsOnlyTheFolderSongsTheWatchLacksAfterTheUserSawThePlan) {
  const fs::path folder = folder_.path() / "sync";
  fs::create_directories(folder);
  WriteBytes(folder / "two.mp3", files_[1]);
  WriteBytes(folder / "b new.mp3", SongBytes(12000, 9));
  WriteBytes(folder / "a new.mp3", SongBytes(8000, 8));
  WriteBytes(folder / "short.mp3", {0xFF, 0xFB});
  // Songs the folder tree never offers: hidden, an extension that only starts with mp3, Mp3.
  WriteBytes(folder / ".hidden.mp3", SongBytes(8000, 7));
  WriteBytes(folder / "weird.mp3x", SongBytes(8000, 6));
  WriteBytes(folder / "mixed.Mp3", SongBytes(8000, 5));
  // The watch holds one.mp3 only.
  library_.PutSongs({records_[0]});
  platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotWatchRemoved, 0);
  platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotWatchAttached, 0);
  script_.DeliverPending();
  ASSERT_EQ(manager_.song_rows().size(), 1u);

  library_.current = false;  // something waits for the update already: the question says so
  boxes_->Answer(MessageAnswer::No);
  ExtraReport report = manager_.MakeWatchHoldFolder(folder);
  EXPECT_EQ(library_.Count("AddSongData"), 0u);
  ASSERT_EQ(boxes_->shown().size(), 1u);
  const std::string plan = boxes_->shown()[0].text;
  EXPECT_NE(plan.find("gets these 3 of"), std::string::npos) << plan;
  EXPECT_LT(plan.find("a new.mp3"), plan.find("b new.mp3")) << "in name order";
  EXPECT_EQ(plan.find("short.mp3"), std::string::npos);
  for (const char* never : {".hidden.mp3", "weird.mp3x", "mixed.Mp3"}) EXPECT_EQ(plan.find(never), std::string::npos) << never;
  EXPECT_NE(plan.find("The songs marked with \"*\" are written too."), std::string::npos) << plan;

  boxes_->Clear();
  boxes_->Answer(MessageAnswer::Yes);
  report = manager_.MakeWatchHoldFolder(folder);
  EXPECT_TRUE(report.ok) << report.summary;
  EXPECT_EQ(library_.Count("AddSongData"), 3u);
  EXPECT_EQ(library_.Last("UpdateSongList")->args, std::vector<uint32_t>{1});
  EXPECT_EQ(manager_.song_rows().size(), 4u);
  ASSERT_FALSE(report.lines.empty());
  EXPECT_NE(report.lines.front().find("short.mp3"), std::string::npos) << "the refused file is named";
  // Nothing new: nothing is asked or written.
  EXPECT_TRUE(library_.current);
  library_.starts = {0x4200, 0x20000, 0x30000, 0x40000};
  boxes_->Clear();
  report = manager_.MakeWatchHoldFolder(folder);
  EXPECT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(report.summary, "The watch already holds the songs of " + folder.string() + ".");
  EXPECT_EQ(library_.Count("AddSongData"), 3u);
}

// What the popup menus offer, entry by entry, as the state changes; a command chosen from a menu
// that no longer fits the state runs nothing.
TEST_F(WatchExtrasTest, TheMenusEnableTheirEntriesAsTheStateAllows) {
  const auto enabled = [](const std::vector<WatchMenuEntry>& entries) {
    std::vector<int> on;
    for (const WatchMenuEntry& e : entries)
      if (e.enabled) on.push_back(e.command);
    return on;
  };
  const std::vector<WatchMenuEntry> song_menu = SongMenuEntries(manager_);
  ASSERT_EQ(song_menu.size(), 3u);
  EXPECT_STREQ(song_menu[0].text, kSaveToPcText);
  EXPECT_STREQ(song_menu[1].text, kVerifyText);
  EXPECT_STREQ(song_menu[2].text, kRebuildText);
  EXPECT_TRUE(song_menu[2].separator_before);

  const FolderTree& tree = manager_.tree();
  const TreeItemId drive = tree.item(tree.root())->children.at(0);
  const TreeItemId file = tree.FindChild(drive, " one.mp3");
  ASSERT_NE(file, 0u);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::vector<int> song_entries;
    std::vector<int> drive_entries;
  };
  const std::vector<Case> cases = {
      {"a song on the watch selected", [this] { Select({0}); },
       {kSaveToPcCommand, kVerifyCommand, kRebuildCommand}, {kHoldFolderCommand}},
      {"only a song waiting with *", [this] { library_.on_card = {1, 0}; Select({1}); },
       {kVerifyCommand, kRebuildCommand}, {kHoldFolderCommand}},
      {"nothing selected", [this] { library_.on_card = {1, 1}; Select({}); },
       {kVerifyCommand, kRebuildCommand}, {kHoldFolderCommand}},
      {"the watch taken out",
       [this] {
         platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotWatchRemoved, 0);
         script_.DeliverPending();
       },
       {kRebuildCommand}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(enabled(SongMenuEntries(manager_)), c.song_entries);
    EXPECT_EQ(enabled(TreeMenuEntries(manager_, tree.item(drive))), c.drive_entries);
  }
  // The root, a file and no item never offer the folder, connected or not.
  platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotWatchAttached, 0);
  script_.DeliverPending();
  ASSERT_TRUE(manager_.connected());
  for (const TreeItem* item : {tree.item(tree.root()), tree.item(file), static_cast<const TreeItem*>(nullptr)})
    EXPECT_TRUE(enabled(TreeMenuEntries(manager_, item)).empty());

  // Chosen: a cancelled folder choice saves nothing; a folder saves; a disabled entry runs nothing.
  Select({0});
  EXPECT_FALSE(RunWatchMenuCommand(manager_, kSaveToPcCommand, nullptr, [] { return std::optional<fs::path>(); }));
  EXPECT_EQ(library_.Count("ExReadSingleBlock"), 0u);
  EXPECT_TRUE(RunWatchMenuCommand(manager_, kSaveToPcCommand, nullptr, [this] { return std::optional<fs::path>(out_); }));
  EXPECT_EQ(ReadBytes(out_ / "one.mp3"), Audio(0));
  Select({});
  const size_t reads = library_.Count("ExReadSingleBlock");
  EXPECT_FALSE(RunWatchMenuCommand(manager_, kSaveToPcCommand, nullptr, [this] { return std::optional<fs::path>(out_); }));
  EXPECT_FALSE(RunWatchMenuCommand(manager_, kHoldFolderCommand, tree.item(file), {}));
  EXPECT_EQ(library_.Count("ExReadSingleBlock"), reads);
}

}  // namespace
