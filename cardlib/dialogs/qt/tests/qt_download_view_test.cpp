// The Qt view of the download dialog, run by the dialog's controller over the platform's Qt pump
// while songs are written to the emulated dock: the window laid out from the template, the
// progress bar in 8 KB units, the text, the animation, and the Cancel button as the user uses it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "cardlib/access/card_access.hpp"
#include "cardlib/testing/dock_rig.hpp"
#include "cardlib/dialogs/download_dialog.hpp"
#include "cardlib/dialogs/qt/qt_dialog_view.hpp"
#include "cardlib/dialogs/qt/qt_download_view.hpp"
#include "platform/qt/message_pump.hpp"

namespace cardlib::qt {
namespace {

QApplication& App() {
  static int argc = 1;
  static char name[] = "card_download_qt_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

TEST(QtDownloadView, TheDownloadDialogShowsTheRunAndItsCancelButtonCancels) {
  App();
  EXPECT_TRUE(QtViewsAvailable());
  platform::qt::QtMessageLoop loop;
  QtDialogView* view = nullptr;
  QtDownloadView* download = nullptr;
  SetDialogViewFactory([&]() -> std::unique_ptr<DialogView> {
    auto made = std::make_unique<QtDownloadView>();
    view = &made->view();
    download = made.get();
    return made;
  });
  testing::RigOptions options;
  options.card_size = 8u << 20;
  testing::DockRig rig(options);
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(testing::OpenConnected(rig));

  // Two pending songs; the second one's writes wait while the test looks at the window.
  SongBuffer b;
  const auto first = testing::MakeSong(rig.folder(), "first.mp3", 300000);
  const auto second = testing::MakeSong(rig.folder(), "second.mp3", 1000000);
  b.header.song_count = 2;
  b.songs[0] = first.record;
  b.songs[1] = second.record;
  b.header.start[0] = 0x4200;
  b.header.start[1] = 0x4200 + SongBlockLength(first.record);
  std::atomic<uint64_t> written{0};
  std::atomic<bool> waiting{false};
  rig.SetBulkHook([&](bool write, size_t size, uint32_t*) -> std::optional<bool> {
    if (!write) return std::nullopt;
    if (written.load() >= SongBlockLength(first.record) + 3 * 8192) {
      waiting = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (rig.state().download_dialog_window.load() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    written += size;
    return std::nullopt;
  });

  bool looked = false;
  QTimer look;
  look.setInterval(5);
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (!waiting.load() || looked || view == nullptr) return;
    QApplication::processEvents();
    auto* bar = dynamic_cast<QProgressBar*>(view->control(IDC_DOWNLOAD_PROGRESS));
    auto* text = dynamic_cast<QLabel*>(view->control(IDC_DOWNLOAD_TEXT));
    // The posts made so far not all delivered yet.
    if (bar == nullptr || text == nullptr || !text->text().startsWith("2/2") || bar->value() < 3) return;
    looked = true;
    QDialog* dialog = view->dialog();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), "Downloading song data file to the watch.");
    EXPECT_EQ(dialog->size(), DialogUnitsToPixels(dialog->font(), 0, 0, 250, 71).size());
    EXPECT_EQ(dialog->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(bar->maximum(), 122) << "1,000,448 bytes in 8 KB units";
    EXPECT_EQ(bar->geometry(), DialogUnitsToPixels(dialog->font(), 5, 55, 192, 6));
    EXPECT_EQ(text->text().toStdString(), "2/2... " + second.path);
    EXPECT_EQ(text->palette().color(QPalette::WindowText), QColor(Qt::white));
    NotesAnimation* animation = download->animation();
    ASSERT_NE(animation, nullptr);
    EXPECT_TRUE(animation->playing());
    EXPECT_TRUE(animation->isVisible());
    EXPECT_EQ(animation->geometry(), DialogUnitsToPixels(dialog->font(), 25, 10, 150, 18));
    // Black and white only: every pixel of the animation is a grey.
    const QImage picture = animation->grab().toImage();
    bool grey = true;
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) {
        const QColor c = picture.pixelColor(x, y);
        grey = grey && c.red() == c.green() && c.green() == c.blue();
      }
    EXPECT_TRUE(grey);
    auto* icon = dynamic_cast<QLabel*>(view->control(IDC_DOWNLOAD_ICON_RIGHT));
    ASSERT_NE(icon, nullptr);
    EXPECT_FALSE(icon->pixmap().isNull());
    if (const char* folder = std::getenv("ZOLARIA_SCREENSHOT_DIR"))
      dialog->grab().save(QString(folder) + "/download_dialog.png");
    // Escape does not close the view itself; the Cancel button ends the dialog.
    QTest::keyClick(dialog, Qt::Key_Escape);
    auto* cancel = dynamic_cast<QPushButton*>(view->control(platform::IDCANCEL));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
  });
  look.start();

  std::atomic<uint32_t> done{0};
  const uint32_t result = RunDownload(rig.state(), b, done);
  look.stop();
  rig.SetBulkHook(nullptr);
  EXPECT_TRUE(looked);
  EXPECT_EQ(result, kDownloadCancelled);
  EXPECT_EQ(b.on_card[0], 1u);
  EXPECT_EQ(b.on_card[1], 0u);
  EXPECT_EQ(done.load(), 1u);
  EXPECT_EQ(rig.CardBytes(0x4200, static_cast<uint32_t>(first.audio.size())), first.audio);
  SetDialogViewFactory(nullptr);
}

// Work before a song is sent (its copy for the watch) in the same dialog: its line, the bar in
// thousandths of the work, Cancel telling the work to stop; a work that ends closes it.
TEST(QtDownloadView, WorkBeforeASendShowsInTheDownloadDialogAndItsCancelStopsIt) {
  App();
  platform::qt::QtMessageLoop loop;
  QtDialogView* view = nullptr;
  SetDialogViewFactory([&]() -> std::unique_ptr<DialogView> {
    auto made = std::make_unique<QtDownloadView>();
    view = &made->view();
    return made;
  });
  const std::string line = "Making a copy for the watch of song.flac";

  // Halfway, the work waits for the test to look and press Cancel; it is then told to stop.
  std::atomic<bool> halfway{false};
  std::atomic<bool> told_to_stop{false};
  bool looked = false;
  QTimer look;
  look.setInterval(5);
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (!halfway.load() || looked || view == nullptr) return;
    QApplication::processEvents();
    auto* bar = dynamic_cast<QProgressBar*>(view->control(IDC_DOWNLOAD_PROGRESS));
    auto* text = dynamic_cast<QLabel*>(view->control(IDC_DOWNLOAD_TEXT));
    if (bar == nullptr || text == nullptr || bar->value() != 500) return;
    looked = true;
    EXPECT_TRUE(view->dialog()->isVisible());
    EXPECT_EQ(view->dialog()->windowTitle(), "Downloading song data file to the watch.");
    EXPECT_EQ(bar->maximum(), static_cast<int>(kWorkProgressRange));
    EXPECT_EQ(text->text().toStdString(), line);
    if (const char* folder = std::getenv("ZOLARIA_SCREENSHOT_DIR"))
      view->dialog()->grab().save(QString(folder) + "/copy_in_download_dialog.png");
    auto* cancel = dynamic_cast<QPushButton*>(view->control(platform::IDCANCEL));
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
  });
  look.start();
  const uint32_t cancelled = RunWorkInDownloadDialog(0, line, [&](const WorkProgress& progress) {
    if (!progress(0, 4000) || !progress(2000, 4000)) return false;
    halfway = true;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (progress(2000, 4000) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    told_to_stop = !progress(2000, 4000);
    return false;
  });
  look.stop();
  EXPECT_TRUE(looked);
  EXPECT_TRUE(told_to_stop.load());
  EXPECT_EQ(cancelled, kDownloadCancelled);

  // Work that ends closes the dialog with its own answer.
  EXPECT_EQ(RunWorkInDownloadDialog(0, line, [](const WorkProgress& progress) { return progress(10, 10); }),
            kDownloadComplete);
  EXPECT_EQ(RunWorkInDownloadDialog(0, line, [](const WorkProgress&) { return false; }), 0u);
  SetDialogViewFactory(nullptr);
}

}  // namespace
}  // namespace cardlib::qt
