// The song list's and the folder tree's popup menus on the offscreen platform, over libzolcard
// and the emulated dock: a song written to the watch saved back to the PC, verified, its record
// file rebuilt from the card after it was lost, and a folder synced onto the watch.
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QtTest>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "cardlib/testing/dock_rig.hpp"
#include "cardlib/layout/card_directory.hpp"
#include "platform/message_box.hpp"
#include "platform/qt/qt_platform.hpp"
#include "songmanager/songlist/zolcard_library.hpp"
#include "songmanager/window/about_box.hpp"
#include "songmanager/window/main_window.hpp"
#include "zolcard/zolcard_host.h"

using namespace songmanager;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCardSize = 4u << 20;
// The card library finds its folder when it is loaded: ctest gives the environment.
const char* const kHomeAtStart = std::getenv("ZOLARIA_HOME");

// An MP3 file with an ID3v2 tag of `tag` bytes before its first frame header.
std::vector<uint8_t> Mp3(uint32_t bytes, uint32_t tag, uint8_t seed) {
  std::vector<uint8_t> data(bytes);
  for (uint32_t i = 0; i < bytes; ++i) data[i] = static_cast<uint8_t>(i * 13 + seed);
  if (tag >= 10) {
    const uint32_t body = tag - 10;
    const uint8_t head[] = {'I', 'D', '3', 3, 0, 0, static_cast<uint8_t>((body >> 21) & 0x7F),
                            static_cast<uint8_t>((body >> 14) & 0x7F), static_cast<uint8_t>((body >> 7) & 0x7F),
                            static_cast<uint8_t>(body & 0x7F)};
    std::memcpy(data.data(), head, sizeof head);
  }
  const uint8_t frame[] = {0xFF, 0xFB, 0x90, 0x64};
  std::memcpy(data.data() + tag, frame, sizeof frame);
  return data;
}

void Write(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

std::vector<uint8_t> Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

QAction* Entry(QMenu& menu, const char* text) {
  for (QAction* a : menu.actions())
    if (a->text() == text) return a;
  return nullptr;
}

}  // namespace

class WatchMenusDockTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<platform::qt::QtPlatform> platform_;
  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  std::unique_ptr<cardlib::testing::DockRig> rig_;
  ZolcardLibrary library_;
  std::unique_ptr<window::MainWindow> window_;
  fs::path home_;

  std::string LastBox() const { return boxes_->shown().empty() ? std::string() : boxes_->shown().back().text; }
  cardlib::CardDirectory Directory() {
    const auto bytes = rig_->CardBytes(0, cardlib::kDirectorySize);
    return cardlib::ReadCardDirectory(
        std::span<const uint8_t, cardlib::kDirectorySize>(bytes.data(), cardlib::kDirectorySize), kCardSize);
  }
  TreeItemId Child(TreeItemId parent, const std::string& text) {
    const auto& tree = window_->core().tree();
    return tree.FindChild(parent, text);
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY2(kHomeAtStart != nullptr, "run with ZOLARIA_HOME set to a folder the test may empty");
    home_ = kHomeAtStart;
    fs::remove_all(home_);
    fs::create_directories(home_ / "music" / "album");
    platform_ = std::make_unique<platform::qt::QtPlatform>();
    platform::SetMessageBoxPort(boxes_);
    QCOMPARE(ZolSelectDialogViews(ZOL_VIEWS_NONE), 1);
    cardlib::testing::RigOptions options;
    options.card_size = kCardSize;
    rig_ = std::make_unique<cardlib::testing::DockRig>(options);
    QVERIFY2(rig_->ok(), rig_->error().c_str());
  }
  void cleanupTestCase() {
    window_.reset();
    rig_.reset();
    platform::SetMessageBoxPort(nullptr);
  }

  void theMenusWorkOnTheWatch() {
    const std::vector<uint8_t> song = Mp3(50000, 300, 1);
    Write(home_ / "music" / "tagged.mp3", song);
    Write(home_ / "music" / "album" / "a.mp3", Mp3(20000, 0, 2));
    Write(home_ / "music" / "album" / "b.mp3", Mp3(24000, 0, 3));
    window::WindowOptions options;
    options.drives = {{"(music)", (home_ / "music").string(), kImageFixedDrive}};
    options.character_folders = {home_ / "chardata"};
    options.settings = SettingsFile(home_ / "zolsync.ini");
    window_ = std::make_unique<window::MainWindow>(library_, std::move(options));
    SongManager& core = window_->core();

    // A fresh card: the library offers to initialise it; yes.
    boxes_->Answer(platform::MessageAnswer::Yes);
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTRY_VERIFY_WITH_TIMEOUT(core.connected(), 10000);
    // The about box reads the card library's version from the library as loaded.
    QVERIFY(fs::exists(library_.LoadedFile()));
    QVERIFY(window::AboutBox(window_.get(), library_.LoadedFile()).library_version() != "---");

    // One song written to the watch; nothing to save while it waits with "*".
    const TreeItemId drive = core.tree().item(core.tree().root())->children.at(0);
    core.OnTreeSelectionChanged(Child(drive, " tagged.mp3"));
    QVERIFY(core.analyser().downloadable());
    QCOMPARE(core.analyser().pending_record().audio_offset, 300u);
    core.DownloadSong();
    core.SetSelectedRows({0});
    core.OnSongSelectionChanged();
    {
      QMenu menu;
      window_->watch_menus().FillSongMenu(menu);
      QVERIFY(!Entry(menu, songmanager::kSaveToPcText)->isEnabled());
    }
    core.UpdateWatch();
    QCOMPARE(Directory().songs.size(), size_t{1});

    // Save to PC, from the real menu entry, into the folder the chooser gives.
    const fs::path out = home_ / "saved";
    fs::create_directories(out);
    window_->watch_menus().set_folder_chooser([out] { return std::optional<fs::path>(out); });
    QTest::mouseClick(window_->song_list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      window_->song_list()->visualItemRect(window_->song_list()->topLevelItem(0)).center());
    QCOMPARE(core.selected_rows(), std::vector<int>{0});
    {
      QMenu menu;
      window_->watch_menus().FillSongMenu(menu);
      QAction* save = Entry(menu, songmanager::kSaveToPcText);
      QVERIFY(save != nullptr && save->isEnabled());
      boxes_->Clear();
      save->trigger();
    }
    QCOMPARE(Read(out / "tagged.mp3"), std::vector<uint8_t>(song.begin() + 300, song.end()));
    QVERIFY2(LastBox().ends_with("Saved 1 of 1 songs to " + out.string() + "."), LastBox().c_str());
    // Again: the file is there, and "No" keeps it.
    Write(out / "tagged.mp3", {1, 2, 3});
    {
      QMenu menu;
      window_->watch_menus().FillSongMenu(menu);
      boxes_->Clear();
      boxes_->Answer(platform::MessageAnswer::No);
      Entry(menu, songmanager::kSaveToPcText)->trigger();
    }
    QCOMPARE(Read(out / "tagged.mp3"), (std::vector<uint8_t>{1, 2, 3}));
    QCOMPARE(boxes_->shown().size(), size_t{2});

    // Verify: the song against its file and the directory against the list.
    {
      QMenu menu;
      window_->watch_menus().FillSongMenu(menu);
      boxes_->Clear();
      Entry(menu, songmanager::kVerifyText)->trigger();
    }
    QVERIFY2(LastBox().ends_with("Verified 1 of 1 songs and the directory."), LastBox().c_str());
    // A byte of the song changed on the card is found.
    const uint32_t start = Directory().songs[0].entry.start;
    std::vector<uint8_t> byte = rig_->CardBytes(start + 1000, 1);
    byte[0] ^= 0xFF;
    rig_->WriteCard(start + 1000, byte);
    {
      QMenu menu;
      window_->watch_menus().FillSongMenu(menu);
      boxes_->Clear();
      Entry(menu, songmanager::kVerifyText)->trigger();
    }
    QVERIFY2(LastBox().find("differ from " + (home_ / "music" / "tagged.mp3").string() + " at byte 1000") !=
                 std::string::npos,
             LastBox().c_str());
    byte[0] ^= 0xFF;
    rig_->WriteCard(start + 1000, byte);

    // The record file lost: the watch comes back, initialising is declined, the list stays
    // empty; rebuilding the record from the watch shows its song again.
    char record[512] = {};
    QVERIFY(ZolGetRecordFilePath(record, sizeof record) != 0);
    QVERIFY(fs::remove(record));
    rig_->model().RemoveWatch();
    QTRY_VERIFY_WITH_TIMEOUT(!core.connected(), 10000);
    boxes_->Clear();
    boxes_->Answer(platform::MessageAnswer::No);
    rig_->model().InsertWatch();
    QTRY_VERIFY_WITH_TIMEOUT(!boxes_->shown().empty(), 10000);
    QTest::qWait(200);
    QVERIFY(!core.connected());
    QVERIFY(core.song_rows().empty());
    {
      QMenu menu;
      window_->watch_menus().FillSongMenu(menu);
      QAction* rebuild = Entry(menu, songmanager::kRebuildText);
      QVERIFY(rebuild != nullptr && rebuild->isEnabled());
      boxes_->Clear();
      rebuild->trigger();
    }
    QVERIFY(core.connected());
    QCOMPARE(core.song_rows().size(), size_t{1});
    QVERIFY(fs::exists(record));
    QVERIFY2(LastBox().starts_with("The PC's record was rebuilt from the watch: 1 song,"), LastBox().c_str());

    // The folder tree's entry: the album's two songs are added and written.
    const TreeItemId album = Child(drive, "  album");
    QVERIFY(album != 0);
    {
      QMenu menu;
      window_->watch_menus().FillTreeMenu(menu, core.tree().item(album));
      QAction* hold = Entry(menu, songmanager::kHoldFolderText);
      QVERIFY(hold != nullptr && hold->isEnabled());
      boxes_->Clear();
      boxes_->Answer(platform::MessageAnswer::Yes);
      hold->trigger();
    }
    QVERIFY2(LastBox().find("\nAdded 2 songs of") != std::string::npos, LastBox().c_str());
    const auto d = Directory();
    QCOMPARE(d.songs.size(), size_t{3});
    QCOMPARE(rig_->CardBytes(d.songs[2].entry.start, 24000), Mp3(24000, 0, 3));
    // A file is no folder: the entry is there but greyed.
    QMenu menu;
    window_->watch_menus().FillTreeMenu(menu, core.tree().item(Child(drive, " tagged.mp3")));
    QVERIFY(!Entry(menu, songmanager::kHoldFolderText)->isEnabled());
  }

  // The right button on another row opens the menu and changes no selection.
  void theRightButtonOpensTheMenuWithoutSelecting() {
    QVERIFY(window_ != nullptr);
    QTreeWidget* list = window_->song_list();
    window_->core().SetSelectedRows({0});
    window_->core().OnSongSelectionChanged();
    QString first;
    QTimer::singleShot(100, [&] {
      if (auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        first = shown->actions().first()->text();
        // A picture of the window with the menu open, under a virtual display.
        if (const QString path = qEnvironmentVariable("ZOLSYNC_MENU_SCREENSHOT"); !path.isEmpty())
          QApplication::primaryScreen()->grabWindow(0).save(path);
        shown->close();
      }
    });
    const QPoint at = list->visualItemRect(list->topLevelItem(1)).center();
    // Through the window, as the window system delivers it, so Qt makes the context menu event.
    const QPoint in_window = list->viewport()->mapTo(window_.get(), at);
    QTest::mousePress(window_->windowHandle(), Qt::RightButton, Qt::NoModifier, in_window);
    QTest::mouseRelease(window_->windowHandle(), Qt::RightButton, Qt::NoModifier, in_window);
    QCOMPARE(first, QString(songmanager::kSaveToPcText));
    QCOMPARE(window_->core().selected_rows(), std::vector<int>{0});
  }
};

QTEST_MAIN(WatchMenusDockTest)
#include "watch_menus_dock_test.moc"
