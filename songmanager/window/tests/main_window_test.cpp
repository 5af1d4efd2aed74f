// The song manager's window on the offscreen platform over a card library in memory: the real
// buttons pressed, a tree item dragged onto the song list, rows dragged within it, keys, frames,
// tooltips and the about box.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/message_box.hpp"
#include "platform/qt/qt_platform.hpp"
#include "songmanager/tests/fake_card_library.hpp"
#include "songmanager/window/about_box.hpp"
#include "songmanager/window/main_window.hpp"
#include "testing/temp_folder.hpp"

using namespace songmanager;
using songmanager::testing::FakeCardLibrary;
namespace fs = std::filesystem;

namespace {

cardlib::SongRecord Song(const std::string& path, uint32_t size) {
  cardlib::SongRecord r{};
  std::strncpy(r.source_path, path.c_str(), sizeof r.source_path - 1);
  r.file_size = r.data_size = size;
  r.bit_rate = 128;
  r.file_time = 1766188800;
  return r;
}

void WriteMp3(const fs::path& path, uint32_t bytes) {
  std::vector<char> data(bytes, 0);
  const char header[] = {'\xFF', '\xFB', '\x90', '\x64'};
  std::memcpy(data.data(), header, 4);
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<long>(data.size()));
}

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
    library_ = std::make_unique<FakeCardLibrary>();
    std::vector<cardlib::SongRecord> records;
    for (size_t i = 0; i < songs; ++i) records.push_back(Song("/m/song" + std::to_string(i) + ".mp3", 40960));
    library_->PutSongs(records);
    window::WindowOptions options;
    options.drives = {{"(music)", Music().string(), kImageFixedDrive}};
    options.character_folders = {folder_->path() / "chardata"};
    options.settings = SettingsFile(folder_->path() / "zolsync.ini");
    window_ = std::make_unique<window::MainWindow>(*library_, std::move(options));
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
    QTRY_VERIFY(window_->core().current_interface() != nullptr);
    platform::PostMessage(window_->core().main_window(), WM_DOCK_STATUS, kSlotWatchAttached, 0);
    QTRY_VERIFY(window_->core().connected());
  }
  QTreeWidgetItem* TreeFile(const char* text) {
    const auto& tree = window_->core().tree();
    return window_->TreeItem(tree.FindChild(tree.item(tree.root())->children.at(0), text));
  }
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
    boxes_->Clear();
    folder_ = std::make_unique<zolaria::testing::TempFolder>();
    fs::create_directories(Music());
    WriteMp3(Music() / "new.mp3", 30000);
    WriteMp3(Music() / "other.mp3", 20000);
    fs::create_directories(folder_->path() / "chardata");
    std::ofstream(folder_->path() / "chardata" / "heart.chr") << std::string(128, '\0');
  }
  void cleanup() {
    window_.reset();
    library_.reset();
    folder_.reset();
  }

  void layoutFollowsTheTemplate() {
    Open(3);
    QVERIFY(window_->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(window_->windowTitle(), QString("Zolaria"));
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
    QTest::mouseClick(window_->button(1042), Qt::LeftButton);
    QVERIFY(!window_->isVisible());
    QCOMPARE(boxes_->shown().size(), size_t{2});
    QCOMPARE(library_->Last("UpdateSongList")->args, std::vector<uint32_t>{0});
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
      Mouse(tree->viewport(), QEvent::MouseButtonRelease, to, Qt::NoButton);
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
    Mouse(list->viewport(), QEvent::MouseButtonRelease, below, Qt::NoButton);
    QCOMPARE(Column(list, 1), QStringList({"song1.mp3", "song2.mp3", "song3.mp3", "song0.mp3"}));
    QCOMPARE(window_->core().selected_rows(), std::vector<int>{3});
  }

  void keysCloseNothingAndCopyTakesTheValue() {
    Open(1);
    QTest::keyClick(window_.get(), Qt::Key_Escape);
    QTest::keyClick(window_.get(), Qt::Key_Return);
    QTest::keyClick(window_->song_list(), Qt::Key_Escape);
    QVERIFY(window_->isVisible());
    ClickRow(0);
    QTest::mouseClick(window_->button(1055), Qt::LeftButton);  // Detail: row 1 is the bit rate
    window_->info_view()->setCurrentItem(window_->info_view()->topLevelItem(1));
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

  void theAboutBoxShowsThreeVersions() {
    Open(0);
    window::AboutBox box(window_.get());
    QCOMPARE(box.driver_version(), QString("---"));
    QCOMPARE(box.findChild<QLabel*>("static1050")->text(), QString("---"));
    QCOMPARE(box.findChild<QLabel*>("static1045")->text(), QString("zolcard.dll"));
    QVERIFY(window::VersionText(folder_->path() / "missing") == "---");
  }

  void aSecondStartBringsTheFirstForwardAndEnds() {
#ifdef ZOLSYNC_PROGRAM
    zolaria::testing::TempFolder home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZOLARIA_HOME", QString::fromStdString(home.path().string()));
    env.insert("ZOLARIA_DOCK", "none");  // no bus: no dock, the window all the same
    env.insert("USER", "zolsync-test-" + QString::number(QCoreApplication::applicationPid()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess first, second;
    first.setProcessEnvironment(env);
    second.setProcessEnvironment(env);
    first.start(ZOLSYNC_PROGRAM, {});
    QVERIFY(first.waitForStarted());
    // The first is up once its local socket answers.
    QTRY_VERIFY_WITH_TIMEOUT([&] {
      QLocalSocket probe;
      probe.connectToServer("Zolaria-" + env.value("USER"));
      return probe.waitForConnected(100);
    }(), 10000);
    second.start(ZOLSYNC_PROGRAM, {});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(first.state(), QProcess::Running);
    QVERIFY(!fs::exists(home.path() / "config" / "zolsync.ini"));  // neither wrote its settings yet
    first.terminate();
    QVERIFY(first.waitForFinished(10000));
#else
    QSKIP("built without the zolsync program");
#endif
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
    library_->on_card[2] = 0;
    library_->total_kb = 31000;
    platform::PostMessage(window_->core().main_window(), WM_DOCK_STATUS, kSlotWatchRemoved, 0);
    QTRY_VERIFY(!window_->core().connected());
    platform::PostMessage(window_->core().main_window(), WM_DOCK_STATUS, kSlotWatchAttached, 0);
    QTRY_VERIFY(window_->core().connected());
    window_->tree()->setCurrentItem(TreeFile(" new.mp3"));
    QTest::qWait(200);
    QVERIFY(window_->grab().save(file));
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
