// The song manager's window on the offscreen platform over a card library in memory: the real
// buttons pressed, a tree item dragged onto the song list, rows dragged within it, keys, frames,
// tooltips and the about box.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLocalSocket>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStandardPaths>
#include <QToolTip>
#include <QtTest>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/device_notification.hpp"
#include "platform/message_box.hpp"
#include "platform/qt/qt_platform.hpp"
#include "songmanager/tests/fake_card_library.hpp"
#include "songmanager/window/about_box.hpp"
#include "songmanager/window/main_window.hpp"
#include "songmanager/window/single_instance.hpp"
#include "testing/temp_folder.hpp"

using namespace songmanager;
using songmanager::testing::FakeCardLibrary;
namespace fs = std::filesystem;

namespace {

// The record starts zeroed and one byte less than the field is copied, so a path that is too long
// is cut but still terminated. The bit rate of 128 is the value the copy test expects on the
// clipboard.
cardlib::SongRecord Song(const std::string& path, uint32_t size) {
  cardlib::SongRecord r{};
  std::strncpy(r.source_path, path.c_str(), sizeof r.source_path - 1);
  r.file_size = r.data_size = size;
  r.bit_rate = 128;
  r.file_time = 1766188800;
  return r;
}

// The file is zeros after its four header bytes. `bytes` must be at least 4, as the header is
// copied over the start of the buffer.
void WriteMp3(const fs::path& path, uint32_t bytes) {
  std::vector<char> data(bytes, 0);
  const char header[] = {'\xFF', '\xFB', '\x90', '\x64'};
  std::memcpy(data.data(), header, 4);
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<long>(data.size()));
}

// `buttons` is what is held once the event has happened: the left button for a press or a move,
// none for a release. A move names no button of its own, as Qt does it. sendEvent returns after
// the handlers have run, so a test can check the result on the next line.
void Mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

QStringList Column(QTreeWidget* list, int column) {
  QStringList texts;
  for (int i = 0; i < list->topLevelItemCount(); ++i) texts << list->topLevelItem(i)->text(column);
  return texts;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<platform::qt::QtPlatform> platform_;
  std::shared_ptr<platform::ScriptedMessageBox> boxes_;
  std::unique_ptr<zolaria::testing::TempFolder> folder_;
  std::unique_ptr<FakeCardLibrary> library_;
  std::unique_ptr<window::MainWindow> window_;

  fs::path Music() const { return folder_->path() / "music"; }

  // A window over a connected watch with `songs` songs, shown.
  void Open(size_t songs) {
    // The library is filled before the window is made, so the songs are there when the watch
    // connects.
    library_ = std::make_unique<FakeCardLibrary>();
    std::vector<cardlib::SongRecord> records;
    for (size_t i = 0; i < songs; ++i) records.push_back(Song("/m/song" + std::to_string(i) + ".mp3", 40960));
    library_->PutSongs(records);
    window::WindowOptions options;
    options.drives = {{"(music)", Music().string(), kImageFixedDrive}};
    options.character_folders = {folder_->path() / "chardata"};
    // The settings file lies in the test's own folder, so no state passes from one test to the
    // next.
    options.settings = SettingsFile(folder_->path() / "zolsync.ini");
    window_ = std::make_unique<window::MainWindow>(*library_, std::move(options));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTRY_VERIFY(window_->core().current_interface() != nullptr);
    // The message is posted, not sent: the waiting check below runs the event loop that delivers
    // it. The wait above makes sure an interface is there first.
    platform::PostMessage(window_->core().main_window(), WM_DOCK_STATUS, kSlotWatchAttached, 0);
    QTRY_VERIFY(window_->core().connected());
  }
  // Looks in the first drive under the root, by the exact item text, which for a file begins with
  // a space. A name that is not in the tree gives null, which the file type test relies on.
  QTreeWidgetItem* TreeFile(const char* text) {
    const auto& tree = window_->core().tree();
    return window_->TreeItem(tree.FindChild(tree.item(tree.root())->children.at(0), text));
  }
  // visualItemRect is in viewport coordinates, so the click goes to the viewport and not to the
  // list.
  void ClickRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTreeWidget* list = window_->song_list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                      list->visualItemRect(list->topLevelItem(row)).center());
  }

 private Q_SLOTS:
  void initTestCase() {
    platform_ = std::make_unique<platform::qt::QtPlatform>();
    boxes_ = std::make_shared<platform::ScriptedMessageBox>();
  }
  void init() {
    platform::SetMessageBoxPort(boxes_);
    // The box is shared by all tests; without this, answers and counts left by one test would
    // reach the next.
    boxes_->Clear();
    folder_ = std::make_unique<zolaria::testing::TempFolder>();
    fs::create_directories(Music());
    WriteMp3(Music() / "new.mp3", 30000);
    WriteMp3(Music() / "other.mp3", 20000);
    fs::create_directories(folder_->path() / "chardata");
    std::ofstream(folder_->path() / "chardata" / "heart.chr") << std::string(128, '\0');
  }
  // The window was built over *library_ and uses files in the folder, so it has to go before both.
  void cleanup() {
    window_.reset();
    library_.reset();
    folder_.reset();
  }

  void layoutFollowsTheTemplate() {
    Open(3);
    QVERIFY(window_->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(window_->windowTitle(), QString("Zolaria"));
    // Expected places go through the window's own DialogRect, so the numbers here are dialog units
    // and not pixels.
    QCOMPARE(window_->size(), window_->DialogRect(0, 0, 369, 271).size());
    QCOMPARE(window_->tree()->geometry(), window_->DialogRect(6, 40, 126, 79));
    QCOMPARE(window_->song_list()->geometry(), window_->DialogRect(178, 38, 184, 97));
    QCOMPARE(window_->button(kDeleteButton)->size(), QSize(57, 20));
    QCOMPARE(window_->button(kListUpButton)->size(), QSize(41, 17));
    QCOMPARE(window_->button(kDeleteButton)->toolTip(), QString("Deletes a song."));
    QCOMPARE(window_->button(1055)->toolTip(), QString("Toggles between [Tag] and [Detail]."));
    QCOMPARE(window_->song_list()->headerItem()->text(1), QString("File name"));
    QCOMPARE(window_->song_list()->columnWidth(1), 130);
    QCOMPARE(window_->song_list()->palette().color(QPalette::Base), QColor(210, 251, 234));
    QCOMPARE(Column(window_->song_list(), 0), QStringList({"1", "2", "3"}));
    // Open's songs are 40960 bytes, 40 KB each: three take 120 KB, and 120 + 3976 makes 4096 KB.
    QCOMPARE(window_->free_label()->text(), QString("3976 KB "));
    QCOMPARE(window_->info_view()->topLevelItemCount(), 8);
    QCOMPARE(window_->character_list()->item(0)->text(), QString(" [ NONE ] "));
    // The disabled pictures differ from the usable ones.
    QVERIFY(window_->button(kDeleteButton)->Picture("up") != window_->button(kDeleteButton)->Picture("disabled"));
  }

  void theRealButtonsRunTheCommands() {
    Open(3);
    ClickRow(0);
    QVERIFY(window_->core().watch_song_selected());
    QCOMPARE(window_->SongFrameColour(), QColor(0, 255, 0));
    QVERIFY(window_->button(kListDownButton)->isEnabled());
    QTest::mouseClick(window_->button(kListDownButton), Qt::LeftButton);
    QCOMPARE(Column(window_->song_list(), 1), QStringList({"song1.mp3", "song0.mp3", "song2.mp3"}));
    QCOMPARE(window_->song_list()->selectedItems().size(), 1);
    QCOMPARE(window_->song_list()->indexOfTopLevelItem(window_->song_list()->selectedItems()[0]), 1);
    QTest::mouseClick(window_->button(kListUpButton), Qt::LeftButton);
    QCOMPARE(Column(window_->song_list(), 1), QStringList({"song0.mp3", "song1.mp3", "song2.mp3"}));
    // Two rows, then DELETE.
    ClickRow(2, Qt::ControlModifier);
    QCOMPARE(window_->core().selected_rows(), (std::vector<int>{0, 2}));
    QVERIFY(!window_->button(kListUpButton)->isEnabled());
    QTest::mouseClick(window_->button(kDeleteButton), Qt::LeftButton);
    QCOMPARE(Column(window_->song_list(), 1), QStringList({"song1.mp3"}));
    QCOMPARE(library_->Last("DeleteSongDataEx")->args, (std::vector<uint32_t>{0, 2}));
    // TOMMC with the picked file, then RENEWAL writes it.
    window_->tree()->setCurrentItem(TreeFile(" new.mp3"));
    QCOMPARE(window_->TreeFrameColour(), QColor(0, 255, 0));
    QCOMPARE(window_->SongFrameColour(), QColor(Qt::black));
    QTest::mouseClick(window_->button(kToMmcButton), Qt::LeftButton);
    QCOMPARE(Column(window_->song_list(), 0), QStringList({"1", "2*"}));
    QTest::mouseClick(window_->button(kRenewalButton), Qt::LeftButton);
    QCOMPARE(Column(window_->song_list(), 0), QStringList({"1", "2"}));
    // A character for the watch song by SELECT.
    ClickRow(1);
    window_->character_list()->setCurrentRow(1);
    QTest::mouseClick(window_->button(kSelectButton), Qt::LeftButton);
    QCOMPARE(library_->animations.size(), size_t{1});
    QCOMPARE(window_->info_view()->topLevelItem(7)->text(1), QString("heart.chr"));
    // MP3TAG; then END asks, the character being pending: Cancel stays, No closes unwritten.
    QTest::mouseClick(window_->button(1055), Qt::LeftButton);
    QCOMPARE(window_->info_view()->topLevelItemCount(), 6);
    QCOMPARE(window_->button(1055)->text(), QString("[Detail]"));
    boxes_->Answer(platform::MessageAnswer::Cancel);
    QTest::mouseClick(window_->button(1042), Qt::LeftButton);
    QVERIFY(window_->isVisible());
    boxes_->Answer(platform::MessageAnswer::No);
    const size_t updates = library_->Count("UpdateSongList");
    QTest::mouseClick(window_->button(1042), Qt::LeftButton);
    QVERIFY(!window_->isVisible());
    QCOMPARE(boxes_->shown().size(), size_t{2});
    QCOMPARE(library_->Count("UpdateSongList"), updates);  // nothing written, not even the character
    QCOMPARE(library_->Names().back(), std::string("CloseInterface"));
  }

  void aTreeItemDraggedOntoTheSongList() {
    Open(3);
    QTreeWidget* tree = window_->tree();
    QTreeWidget* list = window_->song_list();
    const auto drag = [&](QTreeWidgetItem* item, QPoint list_point) {
      tree->scrollToItem(item);
      const QPoint from = tree->visualItemRect(item).center();
      const QPoint to = tree->viewport()->mapFromGlobal(list->viewport()->mapToGlobal(list_point));
      Mouse(tree->viewport(), QEvent::MouseButtonPress, from, Qt::LeftButton);
      Mouse(tree->viewport(), QEvent::MouseMove, from + QPoint(20, 0), Qt::LeftButton);
      Mouse(tree->viewport(), QEvent::MouseMove, to, Qt::LeftButton);
      // The item's image follows the mouse, its hot spot at (8, 8).
      QVERIFY(window_->drag_image() != nullptr && window_->drag_image()->isVisible());
      QCOMPARE(window_->drag_image()->pos(), tree->viewport()->mapToGlobal(to) - QPoint(8, 8));
      Mouse(tree->viewport(), QEvent::MouseButtonRelease, to, Qt::NoButton);
      QVERIFY(!window_->drag_image()->isVisible());
    };
    // Onto row 2: it goes there, the rows below shift down.
    drag(TreeFile(" new.mp3"), list->visualItemRect(list->topLevelItem(1)).center());
    QCOMPARE(Column(list, 1), QStringList({"song0.mp3", "new.mp3", "song1.mp3", "song2.mp3"}));
    QCOMPARE(Column(list, 0), QStringList({"1", "2*", "3", "4"}));
    // Onto the empty space below the rows: the last row.
    drag(TreeFile(" other.mp3"), QPoint(10, list->viewport()->height() - 5));
    QCOMPARE(Column(list, 1).last(), QString("other.mp3"));
    QCOMPARE(Column(list, 0).last(), QString("5*"));
    // Let go outside the list: nothing.
    Mouse(tree->viewport(), QEvent::MouseButtonPress, tree->visualItemRect(TreeFile(" new.mp3")).center(), Qt::LeftButton);
    Mouse(tree->viewport(), QEvent::MouseMove, QPoint(5, 5), Qt::LeftButton);
    Mouse(tree->viewport(), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::NoButton);
    QCOMPARE(list->topLevelItemCount(), 5);
  }

  void aRowDraggedBelowTheLastRowGoesLast() {
    Open(4);
    QTreeWidget* list = window_->song_list();
    ClickRow(0);
    const QPoint from = list->visualItemRect(list->topLevelItem(0)).center();
    const QPoint below(10, list->viewport()->height() - 5);
    Mouse(list->viewport(), QEvent::MouseButtonPress, from, Qt::LeftButton);
    Mouse(list->viewport(), QEvent::MouseMove, from + QPoint(0, 20), Qt::LeftButton);
    // No move to `below` comes before the release, so the drop place has to be taken from the
    // release itself.
    Mouse(list->viewport(), QEvent::MouseButtonRelease, below, Qt::NoButton);
    QCOMPARE(Column(list, 1), QStringList({"song1.mp3", "song2.mp3", "song3.mp3", "song0.mp3"}));
    // The dragged song stays selected at its new place, the last of rows 0 to 3.
    QCOMPARE(window_->core().selected_rows(), std::vector<int>{3});
  }

  // A file manager's drop of file URLs (text/uri-list) onto the song list.
  void aPlaylistDroppedFromAFileManagerSendsItsFilesInOrder() {
    Open(2);
    const fs::path lists = folder_->path() / "elsewhere";
    fs::create_directories(lists);
    std::ofstream(lists / "mix.m3u") << "#EXTM3U\n#EXTINF:1,Other\n../music/other.mp3\ngone.mp3\n"
                                     << (Music() / "new.mp3").string() << "\n";
    WriteMp3(lists / "loose.mp3", 20000);
    QTreeWidget* list = window_->song_list();
    QWidget* target = list->viewport();
    const auto uris = [](const fs::path& path) {
      auto* data = new QMimeData;
      data->setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
      return data;
    };
    const auto drag_enter = [&](QMimeData* data, QPoint at) {
      QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &enter);
      return enter.isAccepted();
    };
    const auto drop = [&](QMimeData* data, QPoint at) {
      QDropEvent event(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(target, &event);
      return event.isAccepted();
    };

    // Neither a song file nor several files are taken as a playlist; nothing changes.
    std::unique_ptr<QMimeData> song(uris(lists / "loose.mp3"));
    QVERIFY(!drag_enter(song.get(), QPoint(10, 10)));
    QVERIFY(!drop(song.get(), QPoint(10, 10)));
    std::unique_ptr<QMimeData> two(new QMimeData);
    two->setUrls({QUrl::fromLocalFile(QString::fromStdString((lists / "mix.m3u").string())),
                  QUrl::fromLocalFile(QString::fromStdString((lists / "loose.mp3").string()))});
    QVERIFY(!drag_enter(two.get(), QPoint(10, 10)));
    QCoreApplication::processEvents();
    QCOMPARE(Column(list, 1), QStringList({"song0.mp3", "song1.mp3"}));

    // The playlist onto row 2: its files there in its order, the missing one told.
    std::unique_ptr<QMimeData> mix(uris(lists / "mix.m3u"));
    const QPoint row2 = list->visualItemRect(list->topLevelItem(1)).center();
    QVERIFY(drag_enter(mix.get(), row2));
    QVERIFY(drop(mix.get(), row2));
    QTRY_COMPARE(Column(list, 1), QStringList({"song0.mp3", "other.mp3", "new.mp3", "song1.mp3"}));
    QCOMPARE(Column(list, 0), QStringList({"1", "2*", "3*", "4"}));
    QCOMPARE(library_->Count("AddSongData"), 2u);
    QCOMPARE(boxes_->shown().size(), size_t{1});
    QVERIFY2(boxes_->shown()[0].text.find("gone.mp3") != std::string::npos, boxes_->shown()[0].text.c_str());
  }

  void keysCloseNothingAndCopyTakesTheValue() {
    Open(1);
    // Escape and Return are the keys that close an ordinary Qt dialog; here the window must stay,
    // wherever the focus is.
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    QTest::keyClick(window_.get(), Qt::Key_Return);
    QTest::keyClick(window_->song_list(), Qt::Key_Escape);
    QVERIFY(window_->isVisible());
    ClickRow(0);
    QTest::mouseClick(window_->button(1055), Qt::LeftButton);  // Detail: row 1 is the bit rate
    window_->info_view()->setCurrentItem(window_->info_view()->topLevelItem(1));
    // A known text goes in first, so that a copy that does nothing cannot pass on what the
    // clipboard held before.
    QApplication::clipboard()->setText("before");
    QTest::keyClick(window_->info_view(), Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QString("128"));
    // The Delete key in the song list deletes.
    QTest::keyClick(window_->song_list(), Qt::Key_Delete);
    QCOMPARE(window_->song_list()->topLevelItemCount(), 0);
  }

  void theFileTypeListRebuildsTheTree() {
    std::ofstream(Music() / "notes.txt") << "x";
    Open(0);
    QCOMPARE(window_->file_types()->count(), 3);
    QCOMPARE(window_->file_types()->itemText(0), QString("MP3 file (*.mp3)"));
    QCOMPARE(window_->file_types()->itemText(1), QString(songmanager::kAudioFileType));
    QVERIFY(TreeFile(" notes.txt") == nullptr);
    window_->file_types()->setCurrentIndex(2);
    QVERIFY(TreeFile(" notes.txt") != nullptr);
  }

  // The window itself says whether a dock is there, a watch in it and its card connected, with
  // a hint where there is none; the logo in the corner shows the same.
  void theStatusLineAndTheLogoShowTheWatchsState() {
    library_ = std::make_unique<FakeCardLibrary>();
    library_->docks = 0;
    library_->PutSongs({Song("/m/a.mp3", 40960), Song("/m/b.mp3", 40960)});
    window::WindowOptions options;
    options.drives = {{"(music)", Music().string(), kImageFixedDrive}};
    options.character_folders = {folder_->path() / "chardata"};
    options.settings = SettingsFile(folder_->path() / "zolsync.ini");
    window_ = std::make_unique<window::MainWindow>(*library_, std::move(options));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QLabel* status = window_->status_line();
    QTRY_VERIFY(status->toolTip().startsWith("No dock found"));
    QVERIFY(status->toolTip().contains("udev") && status->toolTip().contains("ZOLARIA_DOCK=emulator:"));
    QVERIFY(status->isVisible() && window_->rect().contains(status->geometry()));
    const QImage no_dock = window_->logo()->pixmap().toImage();
    // The dock arrives: found, no watch yet.
    library_->docks = 1;
    platform::PostMessage(window_->core().main_window(), platform::WM_DEVICECHANGE, platform::DBT_DEVICEARRIVAL, 0);
    QTRY_COMPARE(status->toolTip(), QString("Dock found. Put the watch in the dock."));
    const QImage no_watch = window_->logo()->pixmap().toImage();
    QVERIFY(no_watch != no_dock);
    platform::PostMessage(window_->core().main_window(), WM_DOCK_STATUS, kSlotWatchAttached, 0);
    QTRY_COMPARE(status->toolTip(), QString("Watch connected: 2 songs, 4016 KB free."));
    QCOMPARE(status->text(), status->toolTip());  // it fits
    const QImage lit = window_->logo()->pixmap().toImage();
    QVERIFY(lit != no_watch && lit != no_dock);
    // The inactivity timer lets the card go: the songs stay, the line says the card rests.
    window_->core().OnInactivityTimer();
    QTRY_VERIFY(status->toolTip().startsWith("Watch in the dock; its card rests"));
    QVERIFY(window_->logo()->pixmap().toImage() != lit);
    platform::PostMessage(window_->core().main_window(), WM_DOCK_STATUS, kSlotWatchRemoved, 0);
    QTRY_COMPARE(status->toolTip(), QString("Dock found. Put the watch in the dock."));
    platform::PostMessage(window_->core().main_window(), WM_DOCK_STATUS, kSlotDockGone, 0);
    QTRY_VERIFY(status->toolTip().startsWith("No dock found"));
    QCOMPARE(window_->logo()->pixmap().toImage(), no_dock);
  }

  // A press that cannot act says why on the status line, and the buttons with nothing to act on
  // are greyed: Up and Down without one watch song (after a delete too), Delete without a
  // selection, Select without a song or a file.
  void aCommandThatCannotActSaysWhyAndGreysWhatCannot() {
    std::vector<uint8_t> fast(20000, 0);
    const uint8_t header[] = {0xFF, 0xFB, 0xA0, 0x64};  // 160 kbit/s
    std::memcpy(fast.data(), header, sizeof header);
    std::ofstream(Music() / "fast.mp3", std::ios::binary)
        .write(reinterpret_cast<const char*>(fast.data()), static_cast<long>(fast.size()));
    Open(3);
    QLabel* status = window_->status_line();
    QVERIFY(!window_->button(kListUpButton)->isEnabled());
    QVERIFY(!window_->button(kDeleteButton)->isEnabled());
    QVERIFY(!window_->button(kSelectButton)->isEnabled());
    window_->tree()->setCurrentItem(TreeFile(" fast.mp3"));
    QVERIFY(window_->button(kSelectButton)->isEnabled());
    QTest::mouseClick(window_->button(kToMmcButton), Qt::LeftButton);
    // Refused (the box that offers a copy, or says why there is none, answered with its safe
    // answer): the status line keeps the reason in view.
    QCOMPARE(status->toolTip(), QString("This file cannot be sent to the watch: Bitrate Over (bit rate 160 kbit/s is "
                                        "over the watch's 128 kbit/s)."));
    QCOMPARE(library_->Count("AddSongData"), size_t{0});
    // The next choice speaks for itself again.
    window_->tree()->setCurrentItem(TreeFile(" new.mp3"));
    QTRY_VERIFY(status->toolTip().startsWith("Watch connected"));
    ClickRow(1);
    QVERIFY(window_->button(kListUpButton)->isEnabled() && window_->button(kListDownButton)->isEnabled());
    QVERIFY(window_->button(kDeleteButton)->isEnabled());
    ClickRow(0);
    QVERIFY(!window_->button(kListUpButton)->isEnabled());  // the first row goes no higher
    QVERIFY(window_->button(kListDownButton)->isEnabled());
    QTest::mouseClick(window_->button(kDeleteButton), Qt::LeftButton);
    QCOMPARE(window_->song_list()->topLevelItemCount(), 2);
    QVERIFY(!window_->button(kListUpButton)->isEnabled() && !window_->button(kListDownButton)->isEnabled());
    QVERIFY(!window_->button(kDeleteButton)->isEnabled());
    QVERIFY(!window_->button(kSelectButton)->isEnabled());
    // Nothing pending: Update says so instead of nothing.
    QTest::mouseClick(window_->button(kRenewalButton), Qt::LeftButton);
    QCOMPARE(status->toolTip(), QString("Nothing waits for the watch: every song in the list is on it."));
  }

  // The window opens at the template's size and no smaller; made larger, the tree and the song
  // list take the room, the right-hand controls keep to the right edge and the lower area to the
  // bottom; a double-click on the background fills the screen, and another brings it back.
  void theWindowGrowsAndTheTreeAndTheListWithIt() {
    Open(2);
    const QSize base = window_->DialogRect(0, 0, 369, 271).size();
    QCOMPARE(window_->size(), base);
    QCOMPARE(window_->minimumSize(), base);
    QVERIFY(window_->size_grip() != nullptr && window_->size_grip()->isVisible());
    QCOMPARE(window_->size_grip()->geometry().bottomRight(), window_->rect().bottomRight());
    const QRect tree = window_->tree()->geometry(), list = window_->song_list()->geometry();
    const QRect info = window_->info_view()->geometry(), characters = window_->character_list()->geometry();
    const QPoint up = window_->button(kListUpButton)->pos();
    const QRect status = window_->status_line()->geometry();
    window_->resize(base + QSize(400, 300));
    QCOMPARE(window_->tree()->geometry(), QRect(tree.topLeft(), tree.size() + QSize(200, 300)));
    QCOMPARE(window_->song_list()->geometry(), QRect(list.topLeft() + QPoint(200, 0), list.size() + QSize(200, 300)));
    QCOMPARE(window_->info_view()->geometry(), info.translated(0, 300));
    QCOMPARE(window_->character_list()->geometry(), characters.translated(400, 300));
    QCOMPARE(window_->button(kListUpButton)->pos(), up + QPoint(400, 0));
    QCOMPARE(window_->button(kEndButton)->geometry().right(), window_->width() - 4);
    QVERIFY(window_->rect().contains(window_->status_line()->geometry()));
    QCOMPARE(window_->status_line()->geometry(), QRect(status.topLeft() + QPoint(0, 300), status.size() + QSize(400, 0)));
    QCOMPARE(window_->size_grip()->geometry().bottomRight(), window_->rect().bottomRight());
    // The tree shows more rows in its larger frame.
    QVERIFY(window_->tree()->viewport()->height() > tree.height() + 250);
    window_->resize(base - QSize(100, 100));
    QCOMPARE(window_->size(), base);
    QTest::mouseDClick(window_.get(), Qt::LeftButton, Qt::NoModifier, window_->DialogRect(150, 136, 1, 1).center());
    QTRY_VERIFY(window_->isMaximized());
    QTest::mouseDClick(window_.get(), Qt::LeftButton, Qt::NoModifier, window_->DialogRect(150, 136, 1, 1).center());
    QTRY_VERIFY(!window_->isMaximized());
  }

  // HELP: the desktop's program for HTML when there is one; else the manual in a window of our
  // own; a missing manual says so. The manual names the buttons as the window does.
  void helpShowsTheManualWhereNoProgramOpensIt() {
    const fs::path manual = folder_->path() / "zolsync.html";
    fs::copy_file(ZOLSYNC_MANUAL, manual);
    int asked = 0;
    bool desktop_opens = true;
    library_ = std::make_unique<FakeCardLibrary>();
    window::WindowOptions options;
    options.drives = {{"(music)", Music().string(), kImageFixedDrive}};
    options.settings = SettingsFile(folder_->path() / "zolsync.ini");
    options.help_file = manual;
    QString asked_for;
    options.open_url = [&](const QUrl& url) {
      ++asked;
      asked_for = url.toLocalFile();
      return desktop_opens;
    };
    window_ = std::make_unique<window::MainWindow>(*library_, std::move(options));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTest::mouseClick(window_->button(kHelpButton), Qt::LeftButton);
    QCOMPARE(asked, 1);
    QCOMPARE(asked_for, QString::fromStdString(manual.string()));
    QVERIFY(window_->help_window() == nullptr);
    desktop_opens = false;
    QTest::mouseClick(window_->button(kHelpButton), Qt::LeftButton);
    QCOMPARE(asked, 2);
    QVERIFY(window_->help_window() != nullptr);
    QTRY_VERIFY(window_->help_window()->isVisible());
    const QString text = window_->help_window()->toPlainText();
    QVERIFY(text.contains("When something does not work"));
    QVERIFY(text.contains("70-zolaria-dock.rules"));
    QVERIFY2(!text.contains("To watch"), "the manual names the Send button as the window does");
    QVERIFY(text.contains("Send"));
    QVERIFY(boxes_->shown().empty());
    fs::remove(manual);
    QTest::mouseClick(window_->button(kHelpButton), Qt::LeftButton);
    QCOMPARE(asked, 2);
    QCOMPARE(boxes_->shown().size(), size_t{1});
    QCOMPARE(boxes_->shown()[0].text, "The help file cannot be found: " + manual.string());
  }

  // The card library's dialogs run with the main window's message window as their parent: they
  // show over the main window, not in the middle of the screen.
  void theLibrarysDialogsShowOverTheMainWindow() {
    Open(0);
    window_->move(40, 30);
    QCOMPARE(platform::qt::FindWindowWidget(window_->core().main_window()), window_.get());
    QDialog view;
    view.resize(200, 120);
    view.move(0, 0);
    QPoint centre;
    std::unique_ptr<platform::qt::DialogBinding> binding;
    const int32_t ended = platform::RunDialog(
        [&](const platform::Message& m) {
          if (m.message == platform::WM_INITDIALOG) {
            binding = std::make_unique<platform::qt::DialogBinding>(m.window, &view);
            platform::PostMessage(m.window, platform::WM_USER, 0, 0);
          }
          if (m.message == platform::WM_USER) {
            centre = view.frameGeometry().center();
            platform::EndDialog(m.window, platform::IDOK);
          }
          if (m.message == platform::WM_DESTROY) binding.reset();
        },
        window_->core().main_window());
    QCOMPARE(ended, platform::IDOK);
    const QPoint off = centre - window_->frameGeometry().center();
    QVERIFY2(off.manhattanLength() <= 4, qPrintable(QString("%1,%2").arg(off.x()).arg(off.y())));
  }

  // The character list's highlight is the character of what is selected: a song's own, " [ NONE ] "
  // for a song or a file without one, nothing while nothing is selected; and the Select button
  // is not under the list.
  void theCharacterHighlightFollowsTheSelection() {
    Open(2);
    QListWidget* characters = window_->character_list();
    QVERIFY(window_->button(kSelectButton)->geometry().top() > characters->geometry().bottom());
    QCOMPARE(characters->currentRow(), -1);
    ClickRow(0);
    QCOMPARE(characters->currentRow(), 0);
    characters->setCurrentRow(1);  // heart
    QTest::mouseClick(window_->button(kSelectButton), Qt::LeftButton);
    QCOMPARE(library_->animations.size(), size_t{1});
    ClickRow(1);
    QCOMPARE(characters->currentRow(), 0);  // the second song has none: the old highlight goes
    ClickRow(0);
    QCOMPARE(characters->currentRow(), 1);
    QVERIFY(characters->currentItem()->isSelected());
    window_->tree()->setCurrentItem(TreeFile(" new.mp3"));
    QCOMPARE(characters->currentRow(), 0);
    ClickRow(1);
    QCOMPARE(characters->currentRow(), 0);
    ClickRow(0, Qt::ControlModifier);  // two songs: no one character
    QCOMPARE(characters->currentRow(), -1);
    QVERIFY(characters->selectedItems().isEmpty());
  }

  // Save to PC asks for a folder starting in the owner's music folder, else the home folder.
  void saveToPcStartsInTheMusicOrHomeFolder() {
    const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    const QString expected = !music.isEmpty() && QDir(music).exists() ? music : QDir::homePath();
    QCOMPARE(window::StartFolder(), expected);
    QVERIFY(window::StartFolder() != QDir::currentPath() || QDir::currentPath() == expected);
  }

  // At whatever scale and font size the run has (ctest runs this at 1x, at 2x and with a large
  // font too): every control inside the window, no two overlapping, no caption cut (the bitmap
  // buttons are pictures of their own size, drawn in a font of their own).
  void everyControlFitsAndNoneOverlaps() {
    Open(3);
    for (const QSize size : {window_->DialogRect(0, 0, 369, 271).size(), QSize(1000, 760)}) {
      window_->resize(size);
      std::vector<QWidget*> controls;
      for (QObject* child : window_->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w != nullptr && w->isVisible() && !w->isWindow()) controls.push_back(w);
      }
      QVERIFY(controls.size() > 20);
      for (QWidget* w : controls) {
        const QString name = w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName();
        QVERIFY2(window_->rect().contains(w->geometry()), qPrintable(name));
        if (auto* label = qobject_cast<QLabel*>(w); label != nullptr && !label->text().isEmpty() && w != window_->status_line())
          QVERIFY2(label->fontMetrics().horizontalAdvance(label->text()) <= label->width(), qPrintable(label->text()));
        for (QWidget* other : controls)
          if (other != w && other != window_->size_grip() && w != window_->size_grip())
            QVERIFY2(!w->geometry().intersects(other->geometry()),
                     qPrintable(name + " over " + (other->objectName().isEmpty() ? QString(other->metaObject()->className())
                                                                                 : other->objectName())));
      }
    }
  }

  // A folder of many files: the drive opens at once with the folder's first batch only, the
  // folder's items come a batch per turn of the event loop once it opens (input is answered in
  // between), every item of a kind shares one image, and the tree keeps its order.
  void aLargeFolderComesInBatchesWithSharedImages() {
    const int files = 3 * window::TreeItems::kBatch + 7;
    fs::create_directories(Music() / "big");
    for (int i = 0; i < files; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "t%05d.mp3", i);
      std::ofstream(Music() / "big" / name) << "x";
    }
    Open(0);
    QTreeWidgetItem* big = nullptr;
    QTreeWidgetItem* drive = window_->tree()->topLevelItem(0)->child(0);
    for (int i = 0; i < drive->childCount(); ++i)
      if (drive->child(i)->text(0) == "  big") big = drive->child(i);
    QVERIFY(big != nullptr);
    QCOMPARE(big->childCount(), 0);
    drive->setExpanded(true);
    QCOMPARE(big->childCount(), window::TreeItems::kBatch);  // enough for its expand button
    QCoreApplication::processEvents();
    QCOMPARE(big->childCount(), window::TreeItems::kBatch);  // closed: the rest waits
    big->setExpanded(true);
    QVERIFY(window_->tree_items().busy());
    int turns = 0;
    while (window_->tree_items().busy() && turns < 100) {
      QCoreApplication::processEvents();
      ++turns;
    }
    QCOMPARE(big->childCount(), files);
    QVERIFY2(turns >= 1, "the rows came in one blocking go");
    QCOMPARE(big->child(0)->text(0), QString(" t00000.mp3"));
    QCOMPARE(big->child(files - 1)->text(0), QString(" t%1.mp3").arg(files - 1, 5, 10, QChar('0')));
    QCOMPARE(big->child(0)->icon(0).cacheKey(), big->child(files - 1)->icon(0).cacheKey());
    QVERIFY(big->icon(0).cacheKey() != big->child(0)->icon(0).cacheKey());
    // The images of each item kind differ: an MP3 file, another file, a folder open when selected.
    const auto& items = window_->tree_items();
    QVERIFY(items.icon(kImageMp3File).cacheKey() != items.icon(kImageOtherFile).cacheKey());
    QVERIFY(items.icon(kImageRemovableDrive).cacheKey() != items.icon(kImageFixedDrive).cacheKey());
    QVERIFY(items.icon(kImageFolder).pixmap(16, QIcon::Selected).toImage() !=
            items.icon(kImageFolder).pixmap(16, QIcon::Normal).toImage());
  }

  // Files that appear in or go from an open folder show in the tree without a rebuild: the open
  // folders stay open and the selection stays where it was.
  void theTreeFollowsTheFolderOnDisk() {
    fs::create_directories(Music() / "sub");
    std::ofstream(Music() / "sub" / "inner.mp3") << "x";
    Open(0);
    QTreeWidgetItem* drive = window_->tree()->topLevelItem(0)->child(0);
    drive->setExpanded(true);
    QTreeWidgetItem* sub = drive->child(0);
    QCOMPARE(sub->text(0), QString("  sub"));
    sub->setExpanded(true);
    window_->tree()->setCurrentItem(TreeFile(" other.mp3"));
    WriteMp3(Music() / "appeared.mp3", 20000);
    QTRY_VERIFY(TreeFile(" appeared.mp3") != nullptr);
    QCOMPARE(drive->indexOfChild(TreeFile(" appeared.mp3")), 1);  // after the folder, in name order
    fs::remove(Music() / "new.mp3");
    QTRY_VERIFY(TreeFile(" new.mp3") == nullptr);
    QVERIFY(drive->isExpanded() && sub->isExpanded());
    QCOMPARE(sub->childCount(), 1);
    QCOMPARE(window_->tree()->currentItem(), TreeFile(" other.mp3"));
    QStringList texts;
    for (int i = 0; i < drive->childCount(); ++i) texts << drive->child(i)->text(0);
    QCOMPARE(texts, QStringList({"  sub", " appeared.mp3", " other.mp3"}));
  }

  // A name the tree cuts shows whole, with its folder, in a tooltip; a name that fits shows none.
  void aCutNameHasATooltip() {
    const std::string long_name = "a very long song name that the narrow tree cannot show whole.mp3";
    WriteMp3(Music() / long_name, 20000);
    Open(0);
    window_->tree()->topLevelItem(0)->child(0)->setExpanded(true);
    QTreeWidgetItem* cut = TreeFile((" " + long_name).c_str());
    QVERIFY(cut != nullptr);
    window_->tree()->scrollToItem(cut);
    // The column grows to the name in view: it can be scrolled to sideways.
    QTRY_VERIFY(window_->tree()->horizontalScrollBar()->maximum() > 0);
    QVERIFY(window_->tree()->columnWidth(0) >
            window_->tree()->fontMetrics().horizontalAdvance(QString::fromStdString(long_name)));
    window_->tree()->horizontalScrollBar()->setValue(0);
    QHelpEvent help(QEvent::ToolTip, window_->tree()->visualItemRect(cut).center(),
                    window_->tree()->viewport()->mapToGlobal(window_->tree()->visualItemRect(cut).center()));
    QApplication::sendEvent(window_->tree()->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY(QToolTip::text().startsWith(QString::fromStdString(long_name)));
    QVERIFY(QToolTip::text().contains(QString::fromStdString((Music() / long_name).string())));
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    QTreeWidgetItem* fits = TreeFile(" new.mp3");
    QHelpEvent short_help(QEvent::ToolTip, window_->tree()->visualItemRect(fits).center(),
                          window_->tree()->viewport()->mapToGlobal(window_->tree()->visualItemRect(fits).center()));
    QApplication::sendEvent(window_->tree()->viewport(), &short_help);
    QTest::qWait(50);
    QVERIFY(!QToolTip::isVisible());
  }

  // The song list's cells do the same: a cut file name shows whole, a number that fits shows none.
  void aCutSongNameHasATooltip() {
    const std::string long_name = "a song name far too long for the song list's name column.mp3";
    WriteMp3(Music() / long_name, 20000);
    Open(0);
    window_->tree()->topLevelItem(0)->child(0)->setExpanded(true);
    window_->tree()->setCurrentItem(TreeFile((" " + long_name).c_str()));
    QTest::mouseClick(window_->button(kToMmcButton), Qt::LeftButton);
    QTreeWidget* list = window_->song_list();
    QCOMPARE(Column(list, 1), QStringList({QString::fromStdString(long_name)}));
    const auto hover = [&](int column) {
      QToolTip::hideText();
      QTRY_VERIFY(!QToolTip::isVisible());
      const QPoint at = list->visualRect(list->model()->index(0, column)).center();
      QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
      QApplication::sendEvent(list->viewport(), &help);
    };
    hover(1);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), QString::fromStdString(long_name));
    if (const QString shot = qEnvironmentVariable("ZOLSYNC_TIP_SCREENSHOT"); !shot.isEmpty()) {
      QTest::qWait(300);
      QVERIFY(window_->screen()->grabWindow(0).save(shot));
    }
    hover(0);
    QTest::qWait(50);
    QVERIFY(!QToolTip::isVisible());
    QToolTip::hideText();
  }

  void theAboutBoxShowsThreeVersions() {
    Open(0);
    // The box is on the stack with the window as its parent. It is gone at the end of the test,
    // before cleanup deletes the window, so it is not deleted twice.
    window::AboutBox box(window_.get());
    QCOMPARE(box.driver_version(), QString("---"));
    QCOMPARE(box.findChild<QLabel*>("static1050")->text(), QString("---"));
    QCOMPARE(box.findChild<QLabel*>("static1045")->text(), QString("zolcard.dll"));
    QVERIFY(window::VersionText(folder_->path() / "missing") == "---");
  }

  // One zolsync per owner and display: a second start on the same raises the first, says so
  // and ends; a start on another display (or of another home) runs beside it.
  void aSecondStartBringsTheFirstForwardAndEnds() {
#ifdef ZOLSYNC_PROGRAM
    zolaria::testing::TempFolder home;
    const QString run_folder = QString::fromStdString((home.path() / "run").string());
    fs::create_directories(home.path() / "run");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZOLARIA_HOME", QString::fromStdString(home.path().string()));
    env.insert("ZOLARIA_DOCK", "none");  // no bus: no dock, the window all the same
    env.insert("XDG_RUNTIME_DIR", run_folder);
    env.insert("DISPLAY", ":98");
    env.remove("WAYLAND_DISPLAY");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const auto sockets = [&] {
      return QDir(run_folder).entryList({"zolsync-*.socket"}, QDir::System | QDir::Files);
    };
    QProcess first, second, other;
    first.setProcessEnvironment(env);
    second.setProcessEnvironment(env);
    first.start(ZOLSYNC_PROGRAM, {});
    QVERIFY(first.waitForStarted());
    // The first is up once its socket in the runtime folder answers.
    QTRY_VERIFY_WITH_TIMEOUT(sockets().size() == 1, 10000);
    const QString socket = QDir(run_folder).filePath(sockets().front());
    QVERIFY(socket.contains("98"));
    QTRY_VERIFY_WITH_TIMEOUT([&] {
      QLocalSocket probe;
      probe.connectToServer(socket);
      return probe.waitForConnected(100);
    }(), 10000);
    second.start(ZOLSYNC_PROGRAM, {});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(QString::fromLocal8Bit(second.readAllStandardError()).contains(kRaisedText));
    QCOMPARE(first.state(), QProcess::Running);
    QVERIFY(!fs::exists(home.path() / "config" / "zolsync.ini"));  // neither wrote its settings yet
    // Another display: a window of its own, with a socket of its own.
    QProcessEnvironment elsewhere = env;
    elsewhere.insert("DISPLAY", ":97");
    other.setProcessEnvironment(elsewhere);
    other.start(ZOLSYNC_PROGRAM, {});
    QVERIFY(other.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(sockets().size() == 2, 10000);
    QCOMPARE(other.state(), QProcess::Running);
    for (QProcess* p : {&first, &other}) {
      p->terminate();
      QVERIFY(p->waitForFinished(10000));
    }
#else
    QSKIP("built without the zolsync program");
#endif
  }

  // The socket's name keeps apart what the single start should keep apart.
  void theInstanceIsScopedToRuntimeFolderDisplayAndHome() {
    const window::InstanceScope base{QDir::tempPath(), ":0", "ann", "/home/ann/.config/zolaria"};
    const QString socket = window::InstanceSocket(base);
    QVERIFY(socket.startsWith(QDir::tempPath() + "/zolsync"));
    auto other_display = base, other_home = base, other_user = base, no_runtime = base;
    other_display.display = ":1";
    other_home.settings_folder = "/tmp/elsewhere/config";
    no_runtime.runtime_folder.clear();
    no_runtime.user = "bob";
    QVERIFY(window::InstanceSocket(other_display) != socket);
    QVERIFY(window::InstanceSocket(other_home) != socket);
    QVERIFY(window::InstanceSocket(no_runtime).contains("-bob-"));  // the shared folder: named after the user
    QCOMPARE(window::InstanceSocket(base), socket);
  }

  // The measuring hook is opt-in: asked, the program prints the moment of its first painted
  // frame on the monotonic clock and ends there; the start above, not asked, runs on.
  void theProbeTellsTheFirstPaintAndEnds() {
#ifdef ZOLSYNC_PROGRAM
    zolaria::testing::TempFolder home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZOLARIA_HOME", QString::fromStdString(home.path().string()));
    env.insert("ZOLARIA_DOCK", "none");
    env.insert("USER", "zolsync-probe-" + QString::number(QCoreApplication::applicationPid()));
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.path().string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("ZOLSYNC_PROBE_TIMES", "1");
    env.insert("ZOLSYNC_PROBE_QUIT", "paint");
    QProcess run;
    run.setProcessEnvironment(env);
    const auto before = std::chrono::steady_clock::now().time_since_epoch();
    run.start(ZOLSYNC_PROGRAM, {});
    QVERIFY(run.waitForFinished(20000));
    QCOMPARE(run.exitCode(), 0);
    const auto after = std::chrono::steady_clock::now().time_since_epoch();
    const QString out = QString::fromLocal8Bit(run.readAllStandardOutput());
    const QRegularExpressionMatch m = QRegularExpression("zolsync probe: first-paint (\\d+)\n").match(out);
    QVERIFY2(m.hasMatch(), qPrintable(out));
    const long long at = m.captured(1).toLongLong();
    QVERIFY(at > std::chrono::duration_cast<std::chrono::nanoseconds>(before).count());
    QVERIFY(at < std::chrono::duration_cast<std::chrono::nanoseconds>(after).count());
    QVERIFY(!out.contains("songs-shown"));
#else
    QSKIP("built without the zolsync program");
#endif
  }

  // Under a real X display: QT_QPA_PLATFORM=xcb ZOLSYNC_SCREENSHOT=file.png xvfb-run ...
  void screenshot() {
    const QString file = qEnvironmentVariable("ZOLSYNC_SCREENSHOT");
    if (file.isEmpty()) QSKIP("ZOLSYNC_SCREENSHOT not set");
    Open(0);
    library_->PutSongs({Song("/m/Morning Run.mp3", 2140000), Song("/m/City Lights.mp3", 3311000),
                        Song("/m/Low Tide.mp3", 1890000)});
    // Index 2 is Low Tide, the third song above; it is set before the watch is attached again, so
    // that the reload sees it.
    library_->on_card[2] = 0;
    library_->total_kb = 31000;
    platform::PostMessage(window_->core().main_window(), WM_DOCK_STATUS, kSlotWatchRemoved, 0);
    // Waiting for the disconnect matters: otherwise the connected() check below could pass on the
    // old connection, before the new songs are loaded.
    QTRY_VERIFY(!window_->core().connected());
    platform::PostMessage(window_->core().main_window(), WM_DOCK_STATUS, kSlotWatchAttached, 0);
    QTRY_VERIFY(window_->core().connected());
    window_->tree()->setCurrentItem(TreeFile(" new.mp3"));
    // Runs the event loop for a moment so that pending paints are done before the picture is
    // taken.
    QTest::qWait(200);
    QVERIFY(window_->grab().save(file));
  }
};

// The macro makes the QApplication before any slot runs, which is why the platform is made in
// initTestCase. A Q_OBJECT class in a .cpp file also needs its moc output included, as below.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
