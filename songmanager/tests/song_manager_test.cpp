// The song manager's flows over a card library in memory, on the scripted message loop and
// clock: what each command calls, with the link flag as it stood, and what the window shows.
#include "songmanager/songlist/song_manager.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dock/interface/records.hpp"
#include "platform/clock.hpp"
#include "platform/device_notification.hpp"
#include "platform/message_box.hpp"
#include "platform/scripted_messages.hpp"
#include "songmanager/tests/fake_card_library.hpp"
#include "testing/temp_folder.hpp"

namespace {

using namespace songmanager;
using songmanager::testing::FakeCardLibrary;
namespace fs = std::filesystem;

// Records what the manager asks of its window, so that a test can look afterwards. ChooseDock
// answers at once with `dock_answer`, and CloseMainWindow only counts, so the manager lives on
// after an exit and the same test can ask it again.
class RecordingView final : public SongManagerView {
 public:
  int ChooseDock(const std::vector<std::string>& lines) override {
    dock_lines = lines;
    return dock_answer;
  }
  void CloseMainWindow() override { ++closed; }
  // The change bits are gathered with OR and nothing here clears them, so `changes` tells what was
  // reported at some time, not in which order or how often.
  void Changed(uint32_t what) override { changes |= what; }

  int dock_answer = 0;
  std::vector<std::string> dock_lines;
  int closed = 0;
  uint32_t changes = 0;
};

// An MP3 file: one frame header at the start, then silence, `bytes` long.
void WriteMp3(const fs::path& path, uint32_t bytes, uint8_t rate_byte = 0x90) {
  // `bytes` must be at least 4, because the header is copied over the start of the buffer whatever
  // its size.
  std::vector<uint8_t> data(bytes, 0);
  // The third byte holds the bit rate in its upper four bits: for this MPEG-1 Layer III header
  // 0x90 means 128 kbit/s and 0xA0 means 160 kbit/s, both at 44.1 kHz. That one byte decides
  // whether the manager takes the file or finds its bit rate too high.
  const uint8_t header[] = {0xFF, 0xFB, rate_byte, 0x64};
  std::memcpy(data.data(), header, sizeof header);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), static_cast<long>(data.size()));
}

// Builds a record as the card's list would hold it, with file size and data size equal and the
// audio starting at 0. The time has a fixed default, so tests that show dates don't depend on when
// they run.
cardlib::SongRecord Song(const std::string& path, uint32_t size, uint32_t time = 1766188800) {
  cardlib::SongRecord r{};
  // The copy stops one byte short of the field and the record was zeroed before, so a path that is
  // too long is cut but still ends in a null.
  std::strncpy(r.source_path, path.c_str(), sizeof r.source_path - 1);
  r.file_size = size;
  r.data_size = size;
  r.audio_offset = 0;
  r.bit_rate = 128;
  r.file_time = time;
  std::memcpy(r.tag_block, "TAG", 3);
  // The title is padded with spaces as in an ID3v1 tag. Tests that expect plain "Title" in the
  // information rows therefore also check that the padding is taken off for display.
  std::memcpy(r.tag_block + cardlib::kTagTitle, "Title                         ", 30);
  return r;
}

// Gives the number column alone. A star after the number marks a song that is not on the card yet,
// so {"1", "2*"} reads as one written song and one that waits for an update.
std::vector<std::string> Numbers(const SongManager& m) {
  std::vector<std::string> n;
  for (const auto& row : m.song_rows()) n.push_back(row.number);
  return n;
}

std::vector<std::string> Names(const SongManager& m) {
  std::vector<std::string> n;
  for (const auto& row : m.song_rows()) n.push_back(row.name);
  return n;
}

// Puts one manager over the card library in memory, with a clock and a message loop that move only
// when the test moves them. The manager is built together with the fixture but starts its work in
// Start(), so a test can first set up the library, the files or the settings file. Posted messages
// wait until DeliverPending runs.
class SongManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetMessageBoxPort(boxes_);
    fs::create_directories(music_);
    // These three files cover the ways a name or a header is judged: one that is accepted, one
    // with too high a bit rate, and one whose extension is in mixed case.
    WriteMp3(music_ / "ok.mp3", 20000);
    WriteMp3(music_ / "fast.mp3", 20000, 0xA0);  // 160 kbit/s: "Bitrate Over"
    WriteMp3(music_ / "odd.Mp3", 20000);
    fs::create_directories(chars_);
    for (const char* name : {"heart.chr", "star.chr"}) std::ofstream(chars_ / name) << std::string(128, '\0');
  }
  void TearDown() override { platform::SetMessageBoxPort(nullptr); }

  // Start-up and first show: the dock found and opened.
  void Start() {
    // The tree and the character list are made from the folders here, so files that a test wants
    // listed must exist before this call or be followed by OnFileTypeChanged, which lists the
    // folders again.
    manager_.Initialise({{"(music)", music_.string(), kImageFixedDrive}}, {chars_});
    manager_.OnFirstShow();
  }
  // The watch put in the dock: the library tells the main window.
  void InsertWatch() {
    // Posting alone does nothing: the window handles the message only when the loop delivers it.
    // The library's state should be set before this helper is called, because the connect, the
    // list and the capacity are all asked for during the delivery.
    platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotWatchAttached, 0);
    script_.DeliverPending();
  }
  // Fills the card first and then connects, so the songs arrive through the manager's own reading
  // of the list. The sizes grow by 10 KB for each song: song0.mp3 has 10240 bytes, song1.mp3 has
  // 20480. The ASSERT at the end leaves only this helper; the calling test is marked as failed but
  // goes on.
  void StartConnected(size_t songs_on_card) {
    std::vector<cardlib::SongRecord> songs;
    for (size_t i = 0; i < songs_on_card; ++i)
      songs.push_back(Song("/music/song" + std::to_string(i) + ".mp3", 10240 * static_cast<uint32_t>(i + 1)));
    library_.PutSongs(songs);
    Start();
    InsertWatch();
    ASSERT_TRUE(manager_.connected());
  }
  // Looks below the first drive of the tree, which is the "(music)" folder given to Initialise.
  // The text must match the item with its leading blanks: one before a file's name, two before a
  // folder's. The result is 0 if there is no such item.
  TreeItemId TreeFile(const std::string& text) {
    return manager_.tree().FindChild(manager_.tree().item(manager_.tree().root())->children.at(0), text);
  }
  // Selects a file as a click in the tree would. The check for 0 keeps a misspelt name from being
  // passed on as an empty selection, which would let tests that expect nothing to happen succeed
  // for the wrong reason.
  void PickFile(const std::string& text) {
    const TreeItemId item = TreeFile(text);
    ASSERT_NE(item, 0u) << text;
    manager_.OnTreeSelectionChanged(item);
  }
  // A click has two parts: the selected rows are set first, and then the manager is told to look
  // at them. Without the second call the buttons, the information rows and the watch-song flag
  // would still describe the earlier selection.
  void ClickRows(std::vector<int> rows) {
    manager_.SetSelectedRows(std::move(rows));
    manager_.OnSongSelectionChanged();
  }

  // The order of these members matters, since they are built from top to bottom and destroyed the
  // other way round. The clock must exist before the scope that installs it, the folder before the
  // paths taken from it, and the library and the view before the manager that is built on them.
  std::shared_ptr<platform::ScriptedClock> clock_ = std::make_shared<platform::ScriptedClock>();
  platform::ScopedClock use_clock_{clock_};
  platform::ScriptedMessageLoop script_;
  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  zolaria::testing::TempFolder folder_;
  fs::path music_ = folder_.path() / "music";
  fs::path chars_ = folder_.path() / "chardata";
  FakeCardLibrary library_;
  RecordingView view_;
  SongManager manager_{library_, view_, SettingsFile(folder_.path() / "zolsync.ini")};
};

TEST_F(SongManagerTest, ConnectingShowsTheListAndTheInactivityTimerLetsTheCardGo) {
  // The first size shows the rounding: 10240 + 1023 = 11263 bytes is one byte short of 11 KB, and
  // the row must say "10 KB". The two paths show that the name is cut out behind a backslash as
  // well as behind a slash.
  library_.PutSongs({Song("C:\\Music\\first.mp3", 10240 + 1023, 1766188800), Song("/home/u/second.mp3", 2048)});
  // Marks the second song as not written yet, which puts the star on its number after the list is
  // read.
  library_.on_card[1] = 0;
  Start();
  // Opening a dock sets both of these flags together; kConnected is added only when a watch has
  // been connected.
  EXPECT_EQ(manager_.connection_flags(), kDockOpened | kDockOpenedToo);
  const auto* notify = library_.Last("NotifyEvent");
  ASSERT_NE(notify, nullptr);
  // The library is given the manager's main window, which is where the status messages about the
  // watch and the dock then arrive.
  EXPECT_EQ(notify->args, std::vector<uint32_t>{manager_.main_window()});
  EXPECT_FALSE(manager_.enabled(kToMmcButton));

  InsertWatch();
  EXPECT_EQ(manager_.connection_flags(), kDockOpened | kDockOpenedToo | kConnected);
  // `link` in a recorded call is the flag as it stood during that call, while link(0) further down
  // is its value now. Comparing the two shows that the flag was raised for the work and lowered
  // after it.
  EXPECT_EQ(library_.Last("ConnectInterface")->link, 1u) << "the connect runs under the link flag";
  EXPECT_EQ(library_.Last("ReadSongList")->link, 1u);
  EXPECT_EQ(library_.link(0), 0u) << "and lets it go afterwards";
  ASSERT_EQ(manager_.song_rows().size(), 2u);
  const SongRow& first = manager_.song_rows()[0];
  EXPECT_EQ(first.number, "1");
  EXPECT_EQ(first.name, "first.mp3");
  EXPECT_EQ(first.size, "10 KB");
  // The expected text comes from the same function that fills the row, so this line proves only
  // that the right time is used. The two checks after it pin the form: ten characters with a slash
  // in the fifth place.
  EXPECT_EQ(first.date, FormatSongDate(1766188800));
  EXPECT_EQ(first.date.size(), 10u);
  EXPECT_EQ(first.date[4], '/');
  EXPECT_EQ(manager_.song_rows()[1].number, "2*") << "not on the card yet";
  EXPECT_EQ(manager_.song_rows()[1].name, "second.mp3");
  EXPECT_EQ(manager_.free_memory_text(), "4083 KB ");
  EXPECT_EQ(manager_.total_memory_text(), "4096 KB ");
  for (ControlId b : {kDeleteButton, kRenewalButton, kInitButton, kToMmcButton}) EXPECT_TRUE(manager_.enabled(b)) << b;
  EXPECT_FALSE(manager_.enabled(kListUpButton));
  EXPECT_EQ(manager_.icon(), kConnectedIcon);
  EXPECT_TRUE(manager_.timer_running());

  // One millisecond before the limit nothing may happen. The next step makes it 15000 ms since the
  // connect, and the card is let go exactly then.
  clock_->Advance(14999);
  script_.DeliverPending();
  EXPECT_EQ(library_.Count("DisconnectInterface"), 0u);
  clock_->Advance(1);
  script_.DeliverPending();
  EXPECT_EQ(library_.Count("DisconnectInterface"), 1u);
  EXPECT_EQ(manager_.icon(), kNormalIcon);
  EXPECT_TRUE(manager_.connected()) << "the flags stay: the library connects again by itself";
  EXPECT_FALSE(manager_.timer_running());
  clock_->Advance(60000);
  script_.DeliverPending();
  EXPECT_EQ(library_.Count("DisconnectInterface"), 1u) << "the timer stopped";
}

TEST_F(SongManagerTest, FailedConnectsAndReads) {
  // The library's results follow one pattern here: -1 is success and 0 is failure. Each row lets
  // one call fail, and `flags` is what must be left of the connection.
  struct Case {
    const char* what;
    int32_t connect, read, capacity;
    uint32_t dock_present;
    uint8_t flags;
  } cases[] = {
      {"connect refused, dock there", 0, -1, -1, 1, kDockOpened | kDockOpenedToo},
      {"connect refused, dock gone", 0, -1, -1, 0, 0},
      {"list not read", -1, 0, -1, 1, kDockOpened | kDockOpenedToo},
      {"no capacity", -1, -1, 0, 1, kDockOpened | kDockOpenedToo | kConnected},
  };
  // Each case has its own library, view and manager, so no flag or timer of one case reaches the
  // next. The message goes to that manager's window and not to the fixture's.
  for (const Case& c : cases) {
    FakeCardLibrary library;
    RecordingView view;
    library.PutSongs({Song("/a.mp3", 4096)});
    library.connect_result = c.connect;
    library.read_result = c.read;
    library.capacity_result = c.capacity;
    library.dock_present = c.dock_present;
    SongManager manager(library, view, SettingsFile(folder_.path() / "x.ini"));
    manager.Initialise({}, {chars_});
    manager.OnFirstShow();
    platform::PostMessage(manager.main_window(), WM_DOCK_STATUS, kSlotWatchAttached, 0);
    script_.DeliverPending();
    // The last case differs from the others: without a capacity the kConnected flag stays, and yet
    // the rows are empty, the timer is off and the button is disabled. The flag alone therefore
    // doesn't mean that the list can be used.
    EXPECT_EQ(manager.connection_flags(), c.flags) << c.what;
    EXPECT_TRUE(manager.song_rows().empty()) << c.what;
    EXPECT_FALSE(manager.timer_running()) << c.what;
    EXPECT_FALSE(manager.enabled(kToMmcButton)) << c.what;
    EXPECT_EQ(manager.icon(), kNormalIcon) << c.what;
  }
}

TEST_F(SongManagerTest, TwoDocksAskWhichWatch) {
  library_.docks = 2;
  // Closing the choice gives 0, the same as choosing the first line, so the first dock is opened.
  // The answer is an index from 0: with 1, the second search below opens "Zolaria 2".
  view_.dock_answer = 0;  // closed without a choice
  Start();
  EXPECT_EQ(view_.dock_lines, (std::vector<std::string>{"Zolaria 1", "Zolaria 2"}));
  EXPECT_EQ(library_.Last("OpenInterface")->dock, 0u) << "the first dock";

  view_.dock_answer = 1;
  manager_.FindDock();
  EXPECT_EQ(library_.Last("OpenInterface")->dock, 1u);
  EXPECT_EQ(library_.Last("NotifyEvent")->dock, 1u);

  // An arrival while the choice is open searches no second time inside it.
  library_.docks = 2;
  int asked = 0;
  // This view calls back into the manager from inside the choice, as an arriving message could
  // while the dialog is open. If the manager didn't refuse a search within a search, each nested
  // FindDock would ask again and the calls would never come to an end. `asked` staying at 1 shows
  // that it does.
  struct Nested final : SongManagerView {
    SongManager* manager = nullptr;
    int* asked = nullptr;
    int ChooseDock(const std::vector<std::string>&) override {
      ++*asked;
      manager->OnDeviceArrival();
      manager->FindDock();
      return 0;
    }
    void CloseMainWindow() override {}
    void Changed(uint32_t) override {}
  } nested;
  SongManager other(library_, nested, SettingsFile(folder_.path() / "y.ini"));
  nested.manager = &other;
  nested.asked = &asked;
  other.Initialise({}, {chars_});
  other.OnFirstShow();
  EXPECT_EQ(asked, 1);
  EXPECT_NE(other.current_interface(), nullptr);

  // A search that finds nothing also clears what an earlier one had opened: the current interface
  // becomes null and the opened flag goes.
  library_.docks = 0;
  manager_.FindDock();
  EXPECT_EQ(manager_.current_interface(), nullptr);
  EXPECT_EQ(manager_.connection_flags() & kDockOpened, 0);
}

// The two losses reach differently far. A removed watch takes away kConnected and leaves the dock
// open, so the next attach message can connect at once; a lost dock clears the flags altogether,
// and a new search is needed first.
TEST_F(SongManagerTest, DockGoneAndWatchRemovedReset) {
  StartConnected(3);
  ClickRows({1});
  ASSERT_TRUE(manager_.watch_song_selected());
  platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotWatchRemoved, 0);
  script_.DeliverPending();
  EXPECT_EQ(manager_.connection_flags(), kDockOpened | kDockOpenedToo);
  EXPECT_TRUE(manager_.song_rows().empty());
  EXPECT_FALSE(manager_.watch_song_selected());
  // With no card the number is missing from the text and only the unit is left, so "KB " is the
  // empty state and not zero free memory.
  EXPECT_EQ(manager_.free_memory_text(), "KB ");
  EXPECT_EQ(manager_.total_memory_text(), "KB ");
  EXPECT_FALSE(manager_.timer_running());
  for (ControlId b : {kDeleteButton, kRenewalButton, kInitButton, kListUpButton, kListDownButton, kToMmcButton})
    EXPECT_FALSE(manager_.enabled(b)) << b;
  EXPECT_EQ(manager_.info_rows()[0].value, "");

  InsertWatch();
  EXPECT_TRUE(manager_.connected());
  platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotDockGone, 0);
  script_.DeliverPending();
  EXPECT_EQ(manager_.connection_flags(), 0);
  // A device arrival searches again only while no dock is open.
  const size_t searches = library_.Count("EnumInterfaces");
  manager_.OnDeviceArrival();
  // One search shows up as two EnumInterfaces calls, hence the + 2. The first arrival opens the
  // dock, so the second one finds it open and adds no calls.
  EXPECT_EQ(library_.Count("EnumInterfaces"), searches + 2);
  manager_.OnDeviceArrival();
  EXPECT_EQ(library_.Count("EnumInterfaces"), searches + 2);
}

// The dock's comings and goings as the process's transport tells them to every window that
// waits for docks, from its own thread: an arrival searches while no dock is open; a removal is
// the library's status message to handle, not this notice's.
TEST_F(SongManagerTest, DeviceChangeNoticesFromTheTransport) {
  // No dock at the start, so that the first notices meet a manager that would search if it took
  // them for an arrival.
  library_.docks = 0;
  Start();
  ASSERT_EQ(manager_.connection_flags() & kDockOpened, 0) << "no dock at start";
  // Sends a notice from another thread and returns how many windows were told. The join comes
  // first for two reasons: `posted` is written by that thread, and the message must already be
  // waiting when the loop delivers. The handling itself then runs on the test's thread.
  const auto tell = [&](uint32_t event) {
    uint32_t posted = 0;
    std::thread([&] { posted = platform::BroadcastDeviceChange(dock::GUID_DOCK_INTERFACE, event); }).join();
    script_.DeliverPending();
    return posted;
  };
  size_t searches = library_.Count("EnumInterfaces");
  EXPECT_EQ(tell(platform::DBT_DEVICEREMOVECOMPLETE), 1u);
  EXPECT_EQ(tell(platform::DBT_DEVNODES_CHANGED), 1u);
  EXPECT_EQ(library_.Count("EnumInterfaces"), searches) << "only an arrival searches";

  library_.docks = 1;
  EXPECT_EQ(tell(platform::DBT_DEVICEARRIVAL), 1u);
  EXPECT_EQ(manager_.connection_flags(), kDockOpened | kDockOpenedToo);
  EXPECT_EQ(library_.Last("NotifyEvent")->args, std::vector<uint32_t>{manager_.main_window()});
  searches = library_.Count("EnumInterfaces");
  // This arrival starts no search because a dock is open, but the manager remembers it. The
  // removal notice after it doesn't wipe out that memory, as the loss further down shows.
  EXPECT_EQ(tell(platform::DBT_DEVICEARRIVAL), 1u);
  EXPECT_EQ(tell(platform::DBT_DEVICEREMOVECOMPLETE), 1u);
  EXPECT_EQ(library_.Count("EnumInterfaces"), searches) << "an open dock is never searched over";
  EXPECT_EQ(manager_.connection_flags(), kDockOpened | kDockOpenedToo) << "the removal leaves the flags alone";

  // That arrival came before the library told of the open dock's loss (the transport tells it
  // only after its reads have failed for a while): the loss searches at once.
  platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotDockGone, 0);
  script_.DeliverPending();
  // The loss clears the flags, and the remembered arrival starts a search in the same delivery, so
  // the dock is open again by the time the test looks. The memory is used up by this: the second
  // loss finds nothing waiting and leaves the flags at 0.
  EXPECT_EQ(library_.Count("EnumInterfaces"), searches + 2);
  EXPECT_EQ(manager_.connection_flags(), kDockOpened | kDockOpenedToo);
  // A loss with no arrival waiting searches no more.
  platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotDockGone, 0);
  script_.DeliverPending();
  EXPECT_EQ(library_.Count("EnumInterfaces"), searches + 2);
  ASSERT_EQ(manager_.connection_flags(), 0);

  // The face's slow look stands in for the notices only where nothing tells them.
  const platform::DeviceChangeSource source =
      platform::RegisterDeviceChangeSource(dock::GUID_DOCK_INTERFACE, "test bus");
  EXPECT_TRUE(manager_.arrivals_told());
  searches = library_.Count("EnumInterfaces");
  manager_.OnArrivalPoll();
  EXPECT_EQ(library_.Count("EnumInterfaces"), searches);
  platform::UnregisterDeviceChangeSource(source);
  EXPECT_FALSE(manager_.arrivals_told());
  manager_.OnArrivalPoll();
  EXPECT_EQ(library_.Count("EnumInterfaces"), searches + 2);
  EXPECT_EQ(manager_.connection_flags(), kDockOpened | kDockOpenedToo);
  manager_.OnArrivalPoll();
  EXPECT_EQ(library_.Count("EnumInterfaces"), searches + 2) << "nor does the look while a dock is open";
}

TEST_F(SongManagerTest, AManagerGoneHearsNoMoreNotices) {
  {
    SongManager other(library_, view_, SettingsFile(folder_.path() / "z.ini"));
    other.Initialise({}, {chars_});
    // One window is told although two managers exist, since the fixture's own was never
    // initialised. The notice is left undelivered on purpose: its window is gone when the loop
    // runs next, and the delivery has to cope with that.
    EXPECT_EQ(platform::BroadcastDeviceChange(dock::GUID_DOCK_INTERFACE, platform::DBT_DEVICEARRIVAL), 1u);
  }
  script_.DeliverPending();
  EXPECT_EQ(platform::BroadcastDeviceChange(dock::GUID_DOCK_INTERFACE, platform::DBT_DEVICEARRIVAL), 0u);
}

TEST_F(SongManagerTest, TheWatchTakenOutWhileTheLinkFlagIsSetIsIgnored) {
  StartConnected(2);
  PickFile(" ok.mp3");
  // The library's dialogs pump messages while it works: the status arrives in the middle.
  library_.during = [&](const std::string& name) {
    if (name != "AddSongData") return;
    platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotWatchRemoved, 0);
    platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotWatchAttached, 0);
    script_.DeliverPending();
  };
  manager_.DownloadSong();
  // Taken away before the rest of the test, so that a later AddSongData can't send these messages
  // again.
  library_.during = nullptr;
  EXPECT_EQ(library_.Last("AddSongData")->link, 1u);
  EXPECT_TRUE(manager_.connected()) << "the removal was ignored";
  // The messages are dropped and not kept for later: the only connect counted is still the one
  // from the start. A watch that really went away during the work is noticed through the result of
  // the library call instead.
  EXPECT_EQ(library_.Count("ConnectInterface"), 1u) << "so was the attach";
  EXPECT_EQ(Numbers(manager_), (std::vector<std::string>{"1", "2", "3*"}));
  // Once the flag is down again the same message resets.
  platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotWatchRemoved, 0);
  script_.DeliverPending();
  EXPECT_FALSE(manager_.connected());
}

// Whether a file over the bit rate is taken depends on how it comes. The button and a drop on
// empty space refuse it when no copy can be made, while a drop on a row adds it. No message box is
// checked here, only the list.
TEST_F(SongManagerTest, DownloadsAndDrops) {
  struct Case {
    const char* what;
    const char* file;
    size_t songs;
    int drop_row;  // -2: the TOMMC button, -1: empty space below the rows
    std::vector<std::string> names;
    std::vector<std::string> numbers;
  } cases[] = {
      {"TOMMC", " ok.mp3", 2, -2, {"song0.mp3", "song1.mp3", "ok.mp3"}, {"1", "2", "3*"}},
      {"TOMMC, Bitrate Over", " fast.mp3", 2, -2, {"song0.mp3", "song1.mp3"}, {"1", "2"}},
      {"TOMMC, Mp3 is no MP3 name", " odd.Mp3", 2, -2, {"song0.mp3", "song1.mp3"}, {"1", "2"}},
      {"drop on empty space", " ok.mp3", 2, -1, {"song0.mp3", "song1.mp3", "ok.mp3"}, {"1", "2", "3*"}},
      {"drop on empty space, Bitrate Over", " fast.mp3", 2, -1, {"song0.mp3", "song1.mp3"}, {"1", "2"}},
      {"drop on a row, Bitrate Over", " fast.mp3", 2, 0, {"fast.mp3", "song0.mp3", "song1.mp3"}, {"1*", "2", "3"}},
      {"drop on row 3 of 10",
       " ok.mp3",
       10,
       2,
       {"song0.mp3", "song1.mp3", "ok.mp3", "song2.mp3", "song3.mp3", "song4.mp3", "song5.mp3", "song6.mp3",
        "song7.mp3", "song8.mp3", "song9.mp3"},
       {"1", "2", "3*", "4", "5", "6", "7", "8", "9", "10", "11"}},
      {"drop on an empty list", " ok.mp3", 0, -1, {"ok.mp3"}, {"1*"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeCardLibrary library;
    RecordingView view;
    std::vector<cardlib::SongRecord> songs;
    for (size_t i = 0; i < c.songs; ++i) songs.push_back(Song("/m/song" + std::to_string(i) + ".mp3", 4096));
    library.PutSongs(songs);
    SongManager manager(library, view, SettingsFile(folder_.path() / "x.ini"));
    manager.Initialise({{"(music)", music_.string(), kImageFixedDrive}}, {chars_});
    manager.OnFirstShow();
    platform::PostMessage(manager.main_window(), WM_DOCK_STATUS, kSlotWatchAttached, 0);
    script_.DeliverPending();
    const auto& tree = manager.tree();
    manager.OnTreeSelectionChanged(tree.FindChild(tree.item(tree.root())->children.at(0), c.file));
    // The row counts from 0, so 2 is the third row: ok.mp3 lands between song1.mp3 and song2.mp3,
    // and the rows behind it move down by one number while staying written.
    if (c.drop_row == -2)
      manager.DownloadSong();
    else
      manager.DropSongFile(c.drop_row);
    EXPECT_EQ(Names(manager), c.names);
    EXPECT_EQ(Numbers(manager), c.numbers);
    // The refused cases send nothing to the library, so there is no recorded call to look at.
    if (library.Count("AddSongData") != 0) {
      EXPECT_EQ(library.Last("AddSongData")->link, 1u);
    }
  }
}

// After a refused add the manager finds out what was lost. If the dock is gone everything is
// reset; if not, it asks for the watch's status and resets the connection only when the watch is
// missing. With both still there the refusal changes nothing.
TEST_F(SongManagerTest, ARefusedAddTellsTheWatchFromTheDock) {
  StartConnected(2);
  PickFile(" ok.mp3");
  library_.add_result = 0;
  manager_.DownloadSong();  // the watch is still there: refused by the library, nothing reset
  EXPECT_TRUE(manager_.connected());
  EXPECT_EQ(Numbers(manager_), (std::vector<std::string>{"1", "2"}));
  library_.watch = false;
  manager_.DropSongFile(0);
  EXPECT_FALSE(manager_.connected());
  EXPECT_EQ(manager_.connection_flags(), kDockOpened | kDockOpenedToo);
  EXPECT_TRUE(manager_.song_rows().empty()) << "the reset list stays empty";
  // A drop on a row is an add followed by a move. When the add fails, the move must not follow,
  // because the list it would work on has been reset.
  EXPECT_EQ(library_.Count("MoveSongList"), 0u);
  library_.watch = true;
  InsertWatch();
  library_.dock_present = 0;
  // No file is picked again before this call: the analysed file is still chosen after the reset.
  // `add_result` is also still 0, so the add fails once more, this time with the dock gone.
  manager_.DownloadSong();
  EXPECT_EQ(manager_.connection_flags(), 0);
  // Two status calls come from the two refusals before. The third refusal adds none, since the
  // missing dock already settles the question.
  EXPECT_EQ(library_.Count("ExGetWatchStatus"), 2u) << "a lost dock needs no watch status";
}

// The buttons and the dragging end in the same library call, MoveSongList, so counting it shows
// whether a move was tried. Moves that would leave the song where it is are stopped before the
// library is called.
TEST_F(SongManagerTest, MovesByButtonsAndByDragging) {
  StartConnected(4);
  const auto order = [&] { return Names(manager_); };
  ClickRows({0});
  EXPECT_TRUE(manager_.enabled(kListUpButton));
  EXPECT_TRUE(manager_.enabled(kListDownButton));
  manager_.MoveSongUp();
  EXPECT_EQ(library_.Count("MoveSongList"), 0u) << "LISTUP on the first row";
  manager_.MoveSongDown();
  EXPECT_EQ(order(), (std::vector<std::string>{"song1.mp3", "song0.mp3", "song2.mp3", "song3.mp3"}));
  EXPECT_EQ(manager_.selected_rows(), std::vector<int>{1}) << "the moved song stays selected";
  EXPECT_EQ(manager_.info_rows()[0].value, "Title") << "its record shown, tidied";
  ClickRows({3});
  manager_.MoveSongDown();
  EXPECT_EQ(library_.Count("MoveSongList"), 1u) << "LISTDOWN on the last row";
  manager_.MoveSongUp();
  EXPECT_EQ(order(), (std::vector<std::string>{"song1.mp3", "song0.mp3", "song3.mp3", "song2.mp3"}));
  EXPECT_EQ(manager_.selected_rows(), std::vector<int>{2});

  // Dragging: below the last row is the last place; onto itself nothing.
  ClickRows({0});
  // -1 means the empty space below the rows. From song1, song0, song3, song2 the first song goes
  // to the end, and the selection follows it to row 3, which is why the next move to row 3 does
  // nothing.
  manager_.MoveSongTo(-1);
  EXPECT_EQ(order(), (std::vector<std::string>{"song0.mp3", "song3.mp3", "song2.mp3", "song1.mp3"}));
  EXPECT_EQ(manager_.selected_rows(), std::vector<int>{3});
  const size_t moves = library_.Count("MoveSongList");
  manager_.MoveSongTo(3);
  EXPECT_EQ(library_.Count("MoveSongList"), moves);
  manager_.MoveSongTo(1);
  EXPECT_EQ(order(), (std::vector<std::string>{"song0.mp3", "song1.mp3", "song3.mp3", "song2.mp3"}));
  EXPECT_EQ(Numbers(manager_), (std::vector<std::string>{"1", "2", "3", "4"})) << "still on the card: moves only reorder";

  // Two rows: the move buttons go off and nothing moves.
  ClickRows({0, 2});
  EXPECT_FALSE(manager_.enabled(kListUpButton));
  EXPECT_EQ(manager_.info_rows()[0].value, "");
  manager_.MoveSongTo(0);
  // The extra call is the move to row 1 made before the two rows were selected; the move to row 0
  // with two songs selected adds none.
  EXPECT_EQ(library_.Count("MoveSongList"), moves + 1);
  EXPECT_TRUE(manager_.timer_running()) << "moves leave the timer alone";
}

TEST_F(SongManagerTest, DeleteWritesTheSelectedRowsAscendingAndRestartsTheTimer) {
  StartConnected(5);
  clock_->Advance(10000);
  ClickRows({1});
  // The rows are clicked in falling order, and the library must still be given them as 1, 3.
  ClickRows({3, 1});  // the watch-song flag stays from the first click
  manager_.DeleteSongs();
  const auto* del = library_.Last("DeleteSongDataEx");
  ASSERT_NE(del, nullptr);
  EXPECT_EQ(del->args, (std::vector<uint32_t>{1, 3}));
  EXPECT_EQ(del->link, 1u);
  EXPECT_EQ(Names(manager_), (std::vector<std::string>{"song0.mp3", "song2.mp3", "song4.mp3"}));
  EXPECT_FALSE(manager_.watch_song_selected());
  // At this point 10000 + 14999 = 24999 ms have gone by since the connect. A timer still running
  // from the connect would have fired at 15000, so only a restart by the delete explains that the
  // card is still held.
  clock_->Advance(14999);
  script_.DeliverPending();
  EXPECT_EQ(library_.Count("DisconnectInterface"), 0u) << "the timer started again at the delete";
  clock_->Advance(1);
  script_.DeliverPending();
  EXPECT_EQ(library_.Count("DisconnectInterface"), 1u);

  // The delete cleared the watch-song flag, so a second one without a new click has nothing to
  // work on and doesn't reach the library.
  manager_.DeleteSongs();
  EXPECT_EQ(library_.Count("DeleteSongDataEx"), 1u) << "no watch song selected";
  ClickRows({0});
  library_.delete_result = 0;
  manager_.DeleteSongs();
  // Unlike a refused add, a failed delete drops the connection although the library's `watch` was
  // never changed. The dock stays open.
  EXPECT_EQ(manager_.connection_flags(), kDockOpened | kDockOpenedToo) << "watch lost";
  EXPECT_FALSE(manager_.timer_running());
}

TEST_F(SongManagerTest, UpdateWithAndWithoutPendingChanges) {
  StartConnected(2);
  clock_->Advance(10000);
  // With nothing to write, the update doesn't call the library but still counts as activity. The
  // timer starts again, and the card is still held 24999 ms after the connect.
  manager_.UpdateWatch();  // nothing pending
  EXPECT_EQ(library_.Count("UpdateSongList"), 0u);
  clock_->Advance(14999);
  script_.DeliverPending();
  EXPECT_EQ(library_.Count("DisconnectInterface"), 0u) << "RENEWAL only restarted the timer";

  PickFile(" ok.mp3");
  manager_.DownloadSong();
  EXPECT_EQ(Numbers(manager_), (std::vector<std::string>{"1", "2", "3*"}));
  manager_.UpdateWatch();
  const auto* update = library_.Last("UpdateSongList");
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->args, std::vector<uint32_t>{1});
  EXPECT_EQ(update->link, 1u);
  EXPECT_EQ(Numbers(manager_), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_FALSE(manager_.pc_file_selected());
  // A finished update also lets go of the chosen PC file, and "NULL" is the text shown when there
  // is none.
  EXPECT_EQ(manager_.current_file_text(), "NULL");
  EXPECT_TRUE(manager_.timer_running());

  // `current` set to false tells the manager that changes wait. Without it the update would stop
  // early, as at the start of this test, and the failure would never be met.
  library_.current = false;
  library_.update_result = 0;
  library_.dock_present = 0;
  manager_.UpdateWatch();
  EXPECT_EQ(manager_.connection_flags(), 0) << "dock lost";
}

TEST_F(SongManagerTest, FormatReadsTheListAgainOrTellsWhatWasLost) {
  StartConnected(3);
  ClickRows({1});
  manager_.FormatMemory();
  EXPECT_EQ(library_.Last("FormatWatch")->link, 1u);
  // The capacity is the last thing asked for, so the figures shown belong to the card as it is
  // after the format: the whole 4096 KB are free.
  EXPECT_EQ(library_.Names().back(), "GetCapacity");
  EXPECT_TRUE(manager_.song_rows().empty());
  EXPECT_EQ(manager_.free_memory_text(), "4096 KB ");
  EXPECT_EQ(manager_.info_rows()[0].value, "");
  EXPECT_TRUE(manager_.timer_running());

  // A format that fails while the watch is there is treated like one the owner declined, and the
  // connection and the timer go on. Only when the watch is also missing does the manager reset.
  library_.format_result = 0;  // declined, or failed with the watch there
  manager_.FormatMemory();
  EXPECT_TRUE(manager_.connected());
  EXPECT_TRUE(manager_.timer_running());
  library_.watch = false;
  manager_.FormatMemory();
  EXPECT_EQ(manager_.connection_flags(), kDockOpened | kDockOpenedToo);
  EXPECT_FALSE(manager_.timer_running());
}

// The same choice goes one of two ways. With exactly one watch song selected it is sent to the
// library at once; with a PC file selected it is kept in that file's pending record and travels
// with the download.
TEST_F(SongManagerTest, CharacterForAWatchSongAndForThePendingFile) {
  StartConnected(2);
  ASSERT_EQ(manager_.character_lines().size(), 3u);
  EXPECT_EQ(manager_.character_lines()[0].text, " [ NONE ] ");
  manager_.SelectCharacter(1);
  EXPECT_TRUE(library_.animations.empty()) << "nothing selected";

  ClickRows({1});
  manager_.SelectCharacter(2);
  ASSERT_EQ(library_.animations.size(), 1u);
  // The argument is the song's row counted from 0, and not the character's line, which is 2 here.
  EXPECT_EQ(library_.Last("SetAnimationData")->args, std::vector<uint32_t>{1});
  EXPECT_EQ(library_.animations[0].chosen, 1);
  EXPECT_EQ(fs::path(library_.animations[0].path), chars_ / "star.chr");
  EXPECT_EQ(manager_.info_rows()[7].value, "star.chr");
  manager_.SelectCharacter(0);
  ASSERT_EQ(library_.animations.size(), 2u);
  EXPECT_EQ(library_.animations[1].chosen, 0) << "[ NONE ] sends flag byte 0";
  EXPECT_EQ(manager_.info_rows()[7].value, "");

  // The second click leaves two songs selected, and then the choice has no single target and is
  // dropped.
  ClickRows({0, 1});
  manager_.SelectCharacter(1);
  EXPECT_EQ(library_.animations.size(), 2u) << "not for two songs";

  PickFile(" ok.mp3");
  manager_.SelectCharacter(1);
  // Nothing goes to the library yet: the choice sits in the analyser's record until DownloadSong
  // hands the record over, as the check on the library's last song shows.
  EXPECT_EQ(library_.animations.size(), 2u) << "the pending file keeps its own";
  EXPECT_EQ(manager_.analyser().pending_record().character.chosen, 1);
  manager_.DownloadSong();
  EXPECT_EQ(library_.songs.back().character.chosen, 1);
  EXPECT_EQ(fs::path(library_.songs.back().character.path), chars_ / "heart.chr");
  // A new file starts without a character.
  PickFile(" fast.mp3");
  EXPECT_EQ(manager_.analyser().pending_record().character.chosen, 0);
}

TEST_F(SongManagerTest, ExitAsksOnlyWhenChangesArePending) {
  Start();
  manager_.ExitApplication();
  EXPECT_EQ(view_.closed, 1) << "not connected: no question";
  EXPECT_TRUE(boxes_->shown().empty());
}

// The question has three ways out: Cancel keeps the window and the changes, No closes and drops
// them, and Yes updates the watch before closing.
TEST_F(SongManagerTest, ExitAnswers) {
  struct Case {
    platform::MessageAnswer answer;
    int closed;
    std::vector<uint32_t> updates;
  } cases[] = {
      {platform::MessageAnswer::Cancel, 0, {}},
      {platform::MessageAnswer::No, 1, {}},  // closes without writing anything
      {platform::MessageAnswer::Yes, 1, {1}},
  };
  for (const Case& c : cases) {
    FakeCardLibrary library;
    RecordingView view;
    library.PutSongs({Song("/a.mp3", 4096)});
    SongManager manager(library, view, SettingsFile(folder_.path() / "x.ini"));
    manager.Initialise({{"(music)", music_.string(), kImageFixedDrive}}, {chars_});
    manager.OnFirstShow();
    platform::PostMessage(manager.main_window(), WM_DOCK_STATUS, kSlotWatchAttached, 0);
    script_.DeliverPending();
    manager.ExitApplication();
    // This first exit has already counted one close, which is why the later check adds the case's
    // own number to 1. With Cancel the count stays 1, with Yes or No it becomes 2.
    EXPECT_EQ(view.closed, 1) << "nothing pending: no question";
    library.current = false;  // a change waits
    // The message box is shared by the cases, so the boxes of the case before must go first; the
    // answer is queued after the clearing.
    boxes_->Clear();
    boxes_->Answer(c.answer);
    manager.ExitApplication();
    const auto shown = boxes_->shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, kExitQuestion);
    EXPECT_EQ(shown[0].caption, "Confirmation Messages");
    EXPECT_EQ(shown[0].icon, platform::MessageIcon::Question);
    EXPECT_EQ(shown[0].buttons, platform::MessageButtons::YesNoCancel);
    EXPECT_EQ(view.closed, 1 + c.closed);
    std::vector<uint32_t> updates;
    // The calls are gone through one by one, so an update that should not have been made would
    // show up too, and not only a wrong last one.
    for (const auto& call : library.calls)
      if (call.name == "UpdateSongList") updates.push_back(call.args.at(0));
    EXPECT_EQ(updates, c.updates);
    if (c.answer == platform::MessageAnswer::Cancel) {
      EXPECT_FALSE(library.current) << "the changes still pending";
      EXPECT_TRUE(manager.connected());
    }
  }
}

TEST_F(SongManagerTest, TreeSelectionAnalysesMp3NamesAndDropsUnreadableFiles) {
  StartConnected(1);
  PickFile(" ok.mp3");
  EXPECT_TRUE(manager_.pc_file_selected());
  EXPECT_EQ(manager_.current_file_text(), " ok.mp3");
  // The time comes from size and bit rate: 20000 bytes are 160000 bits, at 128000 bits a second
  // 1.25 s, shown as whole seconds.
  EXPECT_EQ(manager_.info_rows()[6].value, "00:01");
  // A PC file and a watch song are never both selected: a click in one list clears the flag of the
  // other. Picking a name that isn't analysed, as below, clears both.
  ClickRows({0});
  EXPECT_FALSE(manager_.pc_file_selected());
  EXPECT_TRUE(manager_.watch_song_selected());

  PickFile(" odd.Mp3");
  EXPECT_FALSE(manager_.pc_file_selected()) << "Mp3 is not an MP3 name";
  EXPECT_FALSE(manager_.watch_song_selected());
  EXPECT_EQ(manager_.current_file_text(), "NULL");

  // A file that went away since the listing: the message, then the item leaves the tree.
  fs::remove(music_ / "fast.mp3");
  // The tree still holds the item after the file is deleted, since it was listed at the start. The
  // id is looked up before the selection because that call takes the item out.
  const TreeItemId gone = TreeFile(" fast.mp3");
  manager_.OnTreeSelectionChanged(gone);
  EXPECT_EQ(manager_.tree().item(gone), nullptr);
  EXPECT_EQ(manager_.current_file_text(), "NULL");
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].text, "Can't Open that file.");
  EXPECT_EQ(boxes_->shown()[0].caption, "Error Message");
}

TEST_F(SongManagerTest, AFolderNamedLikeAnMp3FileStaysInTheTree) {
  // The name contains ".mp3" in the middle. Taken for a file, the folder would fail to open, and
  // the manager would show its error and remove the item from the tree, as it does for a file that
  // has gone.
  fs::create_directory(music_ / "best.mp3 collection");
  Start();
  const TreeItemId folder = TreeFile("  best.mp3 collection");
  ASSERT_NE(folder, 0u);
  manager_.OnTreeSelectionChanged(folder);
  EXPECT_NE(manager_.tree().item(folder), nullptr);
  EXPECT_FALSE(manager_.pc_file_selected());
  EXPECT_TRUE(boxes_->shown().empty());
}

TEST_F(SongManagerTest, DoubleClickAndDragOfTreeItems) {
  StartConnected(1);
  // The double-clicked item is analysed first, as its first click would have.
  manager_.OnTreeDoubleClick(TreeFile(" ok.mp3"));
  EXPECT_EQ(Names(manager_), (std::vector<std::string>{"song0.mp3", "ok.mp3"}));
  EXPECT_EQ(Numbers(manager_), (std::vector<std::string>{"1", "2*"}));
  manager_.OnTreeDoubleClick(TreeFile(" fast.mp3"));
  EXPECT_EQ(library_.Count("AddSongData"), 1u) << "Bitrate Over";
  // The drag may begin although the bit rate is too high, because a drop on a row can still take
  // such a file. A name that isn't analysed gives nothing to drop and is refused.
  EXPECT_TRUE(manager_.OnTreeBeginDrag(TreeFile(" fast.mp3")));
  EXPECT_EQ(manager_.current_file_text(), " fast.mp3") << "the dragged item became the selection";
  EXPECT_FALSE(manager_.OnTreeBeginDrag(TreeFile(" odd.Mp3")));
  platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotWatchRemoved, 0);
  script_.DeliverPending();
  EXPECT_FALSE(manager_.OnTreeBeginDrag(TreeFile(" ok.mp3"))) << "only while connected";
}

TEST_F(SongManagerTest, FileTypeChangeRebuildsTheTree) {
  std::ofstream(music_ / "notes.txt") << "x";
  Start();
  // These files are made after the first listing, so they can appear only once a change of file
  // type reads the folder again.
  std::ofstream(music_ / "song.flac") << "x";
  std::ofstream(music_ / "list.M3U") << "x";
  std::ofstream(music_ / "d.mp3x") << "x";
  EXPECT_EQ(manager_.file_types().size(), 3u);
  EXPECT_EQ(TreeFile(" notes.txt"), 0u);
  EXPECT_EQ(TreeFile(" song.flac"), 0u);
  manager_.OnFileTypeChanged(1);  // "Audio files": every kind the watch takes, copied, and playlists
  EXPECT_NE(TreeFile(" song.flac"), 0u);
  EXPECT_NE(TreeFile(" list.M3U"), 0u);
  // The "Audio files" kind ignores upper and lower case in the extension, so a file can be listed
  // here and still be turned down when it is selected.
  EXPECT_NE(TreeFile(" odd.Mp3"), 0u);
  EXPECT_EQ(TreeFile(" notes.txt"), 0u);
  EXPECT_EQ(TreeFile(" d.mp3x"), 0u) << "whole extensions only";
  manager_.OnFileTypeChanged(2);  // "All file (*.*)"
  EXPECT_NE(TreeFile(" notes.txt"), 0u);
  EXPECT_NE(TreeFile(" odd.Mp3"), 0u);
}

TEST_F(SongManagerTest, InformationModesAndGenreSwitch) {
  StartConnected(1);
  std::ofstream(folder_.path() / "zolsync.ini") << "[GenreNumber]\nNumber=1\n";
  // The settings are read at the first show. Calling it again picks up the file written just
  // before, which is how the genre offset becomes 1 without a new manager.
  manager_.OnFirstShow();
  EXPECT_EQ(manager_.genre_offset(), 1);
  ClickRows({0});
  EXPECT_EQ(manager_.info_rows().size(), 8u);
  manager_.ToggleInfoMode();
  EXPECT_EQ(manager_.info_mode(), InfoMode::kDetail);
  ASSERT_EQ(manager_.info_rows().size(), 6u);
  EXPECT_EQ(manager_.info_rows()[1].value, "128") << "shown again: one watch song selected";
  EXPECT_EQ(manager_.CopyInfoValue(1), "128");
  // The detail view has six rows, so row 9 doesn't exist; asking for it must give an empty text
  // and not read past the end.
  EXPECT_EQ(manager_.CopyInfoValue(9), "");
  manager_.ToggleGenreOffset();
  EXPECT_EQ(manager_.genre_offset(), 0);
  manager_.ToggleGenreOffset();
  EXPECT_EQ(manager_.genre_offset(), 1);

  // A header error shown as a PC file: Detail rows 0-3 empty.
  std::ofstream(music_ / "junk.mp3", std::ios::binary) << std::string(500, 'j');
  // Choosing the file type again is used only to list the folder anew, so that junk.mp3 can be
  // found.
  manager_.OnFileTypeChanged(0);
  PickFile(" junk.mp3");
  EXPECT_EQ(manager_.analyser().status(), kHeaderError);
  // Switching twice ends in the detail view again, but the rows have been filled afresh from the
  // failed analysis. The rows that need a frame header are empty, while the file size of 500 is
  // still known.
  manager_.ToggleInfoMode();
  manager_.ToggleInfoMode();
  EXPECT_EQ(manager_.info_mode(), InfoMode::kDetail);
  for (int row = 0; row < 4; ++row) EXPECT_EQ(manager_.info_rows()[static_cast<size_t>(row)].value, "") << row;
  EXPECT_EQ(manager_.info_rows()[4].value, "500");
}

TEST_F(SongManagerTest, ShutdownSavesAndReleases) {
  StartConnected(1);
  manager_.ToggleGenreOffset();
  manager_.Shutdown(WindowGeometry{50, 60, 700, 500, false});
  EXPECT_FALSE(manager_.timer_running());
  const auto names = library_.Names();
  ASSERT_GE(names.size(), 3u);
  // The order matters: the song buffer is freed while the interface is still there, then the card
  // is let go, and the dock is closed last. Only the last three calls are compared, because the
  // connect has left others before them.
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"FreeSongBuffer", "DisconnectInterface", "CloseInterface"}));
  SettingsFile settings(folder_.path() / "zolsync.ini");
  EXPECT_EQ(settings.LoadSettings().genre_offset, 1);
  EXPECT_EQ(*settings.LoadSettings().position, std::make_pair(50, 60));
}

// Pending songs across an unplug and a failed update: back with their card, named otherwise.
TEST_F(SongManagerTest, PendingSongsComeBackWithTheSameCardAndAreNamedAsNeverWrittenOtherwise) {
  // The card is known again by its cid together with its generation. Both are set before the
  // connect so that the manager notes them with the pending songs.
  library_.cid = {'A'};
  library_.generation = {1};
  StartConnected(1);
  // Copied before a song is added, because the library in memory puts added songs into the same
  // list; a later copy would make the pending song look as if it came from the card.
  const std::vector<cardlib::SongRecord> on_card_a = library_.songs;
  // The removal must be handled before the library is given its new list: at that moment the
  // manager takes the pending songs into its own keeping, and afterwards the library may forget
  // them.
  const auto take_out_and_reload = [&](const std::vector<cardlib::SongRecord>& card) {
    platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotWatchRemoved, 0);
    script_.DeliverPending();
    // What ReadSongList loads next: the card's own songs, never the pending ones.
    library_.PutSongs(card);
    library_.current = true;
  };
  PickFile(" ok.mp3");
  manager_.DownloadSong();
  ASSERT_EQ(Numbers(manager_), (std::vector<std::string>{"1", "2*"}));

  // The watch taken out and put back: the same card, the song waits again.
  take_out_and_reload(on_card_a);
  EXPECT_EQ(manager_.held_songs(), 1u);
  EXPECT_TRUE(manager_.song_rows().empty());
  InsertWatch();
  EXPECT_EQ(Numbers(manager_), (std::vector<std::string>{"1", "2*"}));
  EXPECT_EQ(Names(manager_), (std::vector<std::string>{"song0.mp3", "ok.mp3"}));
  // The held song comes back through an ordinary add under the link flag, made by the manager
  // itself during the connect, and the count of held songs then falls to 0.
  EXPECT_EQ(library_.Last("AddSongData")->link, 1u);
  EXPECT_EQ(manager_.held_songs(), 0u);
  EXPECT_TRUE(boxes_->shown().empty());

  // An update that fails and takes the connection: still held for the card, whose directory
  // was not written; the owner is told.
  library_.update_result = 0;
  manager_.UpdateWatch();
  EXPECT_FALSE(manager_.connected());
  EXPECT_EQ(manager_.held_songs(), 1u);
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].text, "Not written yet: ok.mp3; they are written when this watch is back.");
  boxes_->Clear();
  // The library must work again before the watch is put back, and its list is set to what the card
  // really holds, since the failed update wrote nothing.
  library_.update_result = -1;
  library_.PutSongs(on_card_a);
  library_.current = true;
  platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotWatchAttached, 0);
  script_.DeliverPending();
  EXPECT_EQ(Numbers(manager_), (std::vector<std::string>{"1", "2*"}));

  // Another card (or the same one written since): the owner is told what never reached a watch.
  take_out_and_reload({});
  // Only the generation changes and the cid stays, so this is the case of the same card written in
  // the meantime. The held song is not added to it: the owner gets its name in a message, and the
  // manager stops holding it.
  library_.generation = {2};
  InsertWatch();
  EXPECT_EQ(Numbers(manager_), std::vector<std::string>{});
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].text, "These files were never written to the watch: ok.mp3.\r\nAdd them again to download them.");
  EXPECT_EQ(manager_.held_songs(), 0u);

  // And when the owner quits while songs wait for their card.
  boxes_->Clear();
  PickFile(" ok.mp3");
  manager_.DownloadSong();
  take_out_and_reload({});
  // Without a connection there is no question to answer, but the held song would be lost with the
  // program, so the message names it before the window closes.
  manager_.ExitApplication();
  EXPECT_EQ(view_.closed, 1);
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].text, "These files were never written to the watch: ok.mp3.\r\nAdd them again to download them.");
}

TEST_F(SongManagerTest, ASongRebuiltFromTheCardIsNamedByItsTitleAndHasNoDate) {
  cardlib::SongRecord adopted = Song("", 4096, 0);
  // Thirteen bytes are the twelve letters and a null. The null ends the title inside the field;
  // without it the end of the earlier text would remain part of it.
  std::memcpy(adopted.tag_block + cardlib::kTagTitle, "Morning Bell\0", 13);
  library_.PutSongs({adopted, Song("/music/a.mp3", 2048)});
  Start();
  InsertWatch();
  ASSERT_EQ(manager_.song_rows().size(), 2u);
  // With an empty path there is no file name to show, so the title takes its place, and a file
  // time of 0 gives an empty date and not the first day of the calendar. The second song shows
  // that a path still comes before the title.
  EXPECT_EQ(manager_.song_rows()[0].name, "Morning Bell");
  EXPECT_EQ(manager_.song_rows()[0].date, "");
  EXPECT_EQ(manager_.song_rows()[1].name, "a.mp3");
  EXPECT_EQ(manager_.song_rows()[1].date, FormatSongDate(1766188800));
}

TEST_F(SongManagerTest, AFailedUpdateNamesTheSongsThatReachedTheWatchAndThoseThatWait) {
  StartConnected(1);
  PickFile(" ok.mp3");
  manager_.DownloadSong();
  manager_.OnTreeSelectionChanged(TreeFile(" fast.mp3"));
  // The drop on row 0 goes in front, so the pending songs stand on both sides of the written one.
  // The manager must therefore look at each song's own mark and can't take the end of the list as
  // what is left.
  manager_.DropSongFile(0);  // a second pending song, in front
  ASSERT_EQ(Numbers(manager_), (std::vector<std::string>{"1*", "2", "3*"}));
  // The first one is written, then the update fails with the card still there.
  library_.update_result = 0;
  library_.during = [&](const std::string& name) {
    // Marks the first song as written during the update and before its failure is returned. The
    // manager has to read the marks again after the failure to hold only ok.mp3.
    if (name == "UpdateSongList") library_.on_card[0] = 1;
  };
  manager_.UpdateWatch();
  library_.during = nullptr;
  EXPECT_EQ(manager_.held_songs(), 1u);
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].text,
            "Written to the watch before the failure: fast.mp3.\r\n"
            "Not written yet: ok.mp3; they are written when this watch is back.");
}

}  // namespace

namespace {

// A FLAC file as far as the analysis looks: its magic, then anything.
void WriteFlac(const fs::path& path) { std::ofstream(path, std::ios::binary) << "fLaC" << std::string(4000, '\x11'); }

// Adds a copy maker to the fixture, so that files the watch can't take are offered as copies.
// `asked_for` lists the sources in the order they were asked for, and `fail` makes the next copies
// fail.
class CopyTest : public SongManagerTest {
 protected:
  void SetUp() override {
    // The base must run first, since it creates the music folder the FLAC file is written to.
    SongManagerTest::SetUp();
    // The file has no 0xFF byte, with which an MP3 frame begins, so the search for a header fails
    // whatever the name says.
    WriteFlac(music_ / "song.flac");
    // Stands in for the transcoder: an MP3 the watch takes, in a folder of copies.
    manager_.set_copy_maker([this](const std::string& source, std::string& error,
                                   const std::function<bool(uint64_t, uint64_t)>& progress) -> std::string {
      // Noted before anything can go wrong, so cancelled and failed copies are counted too. The
      // count also goes into the copy's name, which keeps the copies of one test apart.
      asked_for.push_back(source);
      // A false answer means that the owner has cancelled. An empty path tells the manager that
      // there is no copy, and `error` carries the reason.
      if (!progress(0, 4000)) {
        error = "stopped";
        return {};
      }
      if (fail) {
        error = "no decoder here";
        return {};
      }
      const fs::path copy = folder_.path() / ("copy" + std::to_string(asked_for.size()) + ".mp3");
      WriteMp3(copy, 30000);
      return copy.string();
    });
  }
  std::string Settings() const {
    // If the settings file was never written, the stream yields nothing and the result is an empty
    // text, so a check that a word is missing holds then as well.
    std::ifstream in(folder_.path() / "zolsync.ini");
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::vector<std::string> asked_for;
  bool fail = false;
};

TEST_F(CopyTest, AFileTheWatchCannotTakeIsCopiedWhenTheOwnerSaysSoAndAlwaysIsRemembered) {
  StartConnected(1);
  manager_.OnFileTypeChanged(1);  // "Audio files"
  PickFile(" song.flac");
  EXPECT_EQ(manager_.analyser().status(), kHeaderError);

  boxes_->Answer(platform::MessageAnswer::No);
  manager_.DownloadSong();
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_NE(boxes_->shown()[0].text.find("song.flac: a FLAC file, not MP3."), std::string::npos) << boxes_->shown()[0].text;
  EXPECT_EQ(boxes_->shown()[0].buttons, platform::MessageButtons::YesNo);
  EXPECT_TRUE(asked_for.empty());
  EXPECT_EQ(library_.Count("AddSongData"), 0u);

  // Yes, but not always: the copy is made and sent with the owner's file as its source.
  boxes_->Clear();
  // Two questions are asked, so two answers are queued in order: yes to making the copy, then no
  // to doing so always.
  boxes_->Answer(platform::MessageAnswer::Yes);
  boxes_->Answer(platform::MessageAnswer::No);
  manager_.DownloadSong();
  EXPECT_EQ(boxes_->shown().size(), 2u);
  ASSERT_EQ(asked_for, std::vector<std::string>{(music_ / "song.flac").string()});
  ASSERT_EQ(library_.songs.size(), 2u);
  EXPECT_EQ(std::string(library_.songs[1].source_path), (music_ / "song.flac").string());
  // The record joins two files: the path is the owner's FLAC file, so the list shows its name,
  // while size and bit rate are those of the copy that is sent.
  EXPECT_EQ(library_.songs[1].file_size, 30000u) << "the copy's sizes";
  EXPECT_EQ(library_.songs[1].bit_rate, 128u);
  EXPECT_EQ(Names(manager_).back(), "song.flac");
  EXPECT_EQ(Settings().find("always"), std::string::npos);

  // Yes and always: zolsync.ini keeps it, and the next file is copied without a question.
  PickFile(" ok.mp3");
  PickFile(" song.flac");  // analysed afresh: the FLAC file again, not its copy
  boxes_->Clear();
  boxes_->Answer(platform::MessageAnswer::Yes);
  boxes_->Answer(platform::MessageAnswer::Yes);
  manager_.DownloadSong();
  EXPECT_NE(Settings().find("[Transcode]\nCopies=always"), std::string::npos) << Settings();
  boxes_->Clear();
  PickFile(" fast.mp3");  // 160 kbit/s
  manager_.DownloadSong();
  EXPECT_TRUE(boxes_->shown().empty());
  // One copy for the first yes, one for the yes with always, and one for fast.mp3, which is an MP3
  // file but over the bit rate. The refused offer at the start made none.
  EXPECT_EQ(asked_for.size(), 3u);
  EXPECT_EQ(library_.songs.size(), 4u);
  EXPECT_EQ(std::string(library_.songs[3].source_path), (music_ / "fast.mp3").string());

  // Each copy was made in the card library's download dialog, named in its line.
  EXPECT_EQ(library_.work_lines, (std::vector<std::string>{"Making a copy for the watch of song.flac",
                                                           "Making a copy for the watch of song.flac",
                                                           "Making a copy for the watch of fast.mp3"}));

  // Cancelled in that dialog: the copy stops, nothing is sent.
  library_.cancel_work = true;
  boxes_->Clear();
  PickFile(" song.flac");
  manager_.DownloadSong();
  EXPECT_EQ(library_.songs.size(), 4u);
  EXPECT_TRUE(boxes_->shown().empty()) << "the owner's own cancel needs no box";
  library_.cancel_work = false;

  // A copy that cannot be made is told, and nothing is sent.
  fail = true;
  boxes_->Clear();
  PickFile(" song.flac");
  manager_.DownloadSong();
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_NE(boxes_->shown()[0].text.find("The copy could not be made: no decoder here"), std::string::npos);
  EXPECT_EQ(library_.songs.size(), 4u);
}

// Why the process's dock cannot be had stands in the status line in place of the hints, whether
// the search found no dock or only seemed to (an open another program's claim refused), and goes
// once a search finds the dock free.
TEST_F(SongManagerTest, TheDocksRefusalReplacesTheHintsUntilASearchFindsItFree) {
  // The function given to the manager reads this variable by reference, so changing the text here
  // changes what it hears the next time it asks. An empty text means that nothing holds the dock.
  std::string refusal = "the watch is in use by zolaria, process 42 (/tmp/card.img)";
  manager_.SetDockRefusal([&] { return refusal; });
  library_.docks = 0;
  Start();
  EXPECT_EQ(manager_.watch_state(), WatchState::kNoDock);
  EXPECT_EQ(manager_.status_text(), refusal);

  library_.docks = 1;
  library_.watch = false;
  refusal = "the watch is in use by another program (it holds the dock's USB interface)";
  manager_.OnDeviceArrival();
  // The state and the text part here: the dock counts as opened with no watch in it, but the
  // status line gives the reason and not the usual hint.
  EXPECT_EQ(manager_.watch_state(), WatchState::kNoWatch);
  EXPECT_EQ(manager_.status_text(), refusal);

  // Free again: the next search finds it, and the hint is back.
  refusal.clear();
  // The dock must count as lost before the next arrival, since an arrival doesn't search while a
  // dock is open and the old reason would stay.
  platform::PostMessage(manager_.main_window(), WM_DOCK_STATUS, kSlotDockGone, 0);
  script_.DeliverPending();
  manager_.OnDeviceArrival();
  EXPECT_EQ(manager_.watch_state(), WatchState::kNoWatch);
  EXPECT_EQ(manager_.status_text(), kNoWatchStatus);
}

// Uses the base fixture, which sets no copy maker. The manager then has no copy to offer, so it
// shows one message with the file's name, its own rate and the limit.
TEST_F(SongManagerTest, WithoutACopyMakerARefusedFileIsToldWhyInsteadOfNothing) {
  StartConnected(0);
  PickFile(" fast.mp3");
  manager_.DownloadSong();
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_EQ(boxes_->shown()[0].text,
            "fast.mp3 was not sent to the watch: bit rate 160 kbit/s is over the watch's 128 kbit/s.");
  EXPECT_EQ(library_.Count("AddSongData"), 0u);
}

TEST_F(CopyTest, APlaylistDroppedOnTheListSendsItsFilesInItsOrder) {
  // The lines with # are no file names, and the others are relative to the playlist's folder. One
  // entry needs a copy, one doesn't exist and one can be sent as it is.
  std::ofstream(music_ / "list.m3u") << "#EXTM3U\n#EXTINF:1,Song\nsong.flac\nmissing.mp3\nok.mp3\n";
  // Written before the manager starts, so that the setting is read and the FLAC file is copied
  // without a question; the one box checked below is then about the missing file.
  std::ofstream(folder_.path() / "zolsync.ini") << "[Transcode]\nCopies=always\n";
  StartConnected(2);
  manager_.OnFileTypeChanged(1);  // "Audio files" lists playlists
  PickFile(" list.m3u");
  EXPECT_TRUE(manager_.OnTreeBeginDrag(TreeFile(" list.m3u")));
  // The files go in one behind the other from row 1: song.flac takes row 1, ok.mp3 row 2, and
  // song1.mp3 ends up at row 3. The missing entry takes no place and doesn't stop those after it.
  manager_.DropSongFile(1);
  EXPECT_EQ(Names(manager_), (std::vector<std::string>{"song0.mp3", "song.flac", "ok.mp3", "song1.mp3"}));
  ASSERT_EQ(boxes_->shown().size(), 1u);
  EXPECT_NE(boxes_->shown()[0].text.find("missing.mp3"), std::string::npos) << boxes_->shown()[0].text;
  EXPECT_EQ(asked_for.size(), 1u);
}

}  // namespace
