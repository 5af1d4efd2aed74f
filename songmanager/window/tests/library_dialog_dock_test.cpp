// The card library's own Qt connection dialog, as zolsync shows it: libzolcard with its Qt views
// over the emulated dock, the main window away from the screen's middle, and the dialog that
// ConnectInterface shows centred over the window and kept above it.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "cardlib/testing/dock_rig.hpp"
#include "platform/message_box.hpp"
#include "platform/qt/qt_platform.hpp"
#include "songmanager/songlist/zolcard_library.hpp"
#include "songmanager/window/main_window.hpp"
#include "zolcard/zolcard_host.h"

using namespace songmanager;
namespace fs = std::filesystem;

class LibraryDialogDockTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void theConnectionDialogShowsCentredOverTheMainWindow() {
    const char* home = std::getenv("ZOLARIA_HOME");
    QVERIFY2(home != nullptr, "run with ZOLARIA_HOME set to a folder the test may empty");
    fs::remove_all(home);
    fs::create_directories(fs::path(home) / "music");
    platform::qt::QtPlatform platform;
    auto boxes = std::make_shared<platform::ScriptedMessageBox>();
    platform::SetMessageBoxPort(boxes);
    boxes->Answer(platform::MessageAnswer::Yes);  // a fresh card: initialise it
    QCOMPARE(ZolSelectDialogViews(ZOL_VIEWS_QT), 1);
    cardlib::testing::RigOptions options;
    options.connect_delay_ms = 800;  // the dialog stays up while it is looked at
    cardlib::testing::DockRig rig(options);
    QVERIFY2(rig.ok(), rig.error().c_str());

    ZolcardLibrary library;
    window::WindowOptions window_options;
    window_options.drives = {{"(music)", (fs::path(home) / "music").string(), kImageFixedDrive}};
    window_options.character_folders = {fs::path(home) / "chardata"};
    window_options.settings = SettingsFile(fs::path(home) / "zolsync.ini");
    auto window = std::make_unique<window::MainWindow>(library, std::move(window_options));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    window->move(screen.topLeft());
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // The dialog's place, looked at while it is up.
    QDialog* seen = nullptr;
    QPoint offset, from_screen;
    QWindow* over = nullptr;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
      if (seen != nullptr) return;
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog == nullptr || !dialog->isVisible() || dialog->findChild<QLabel*>() == nullptr) continue;
        if (!dialog->findChild<QLabel*>()->text().startsWith("Checking the connection")) continue;
        seen = dialog;
        offset = dialog->frameGeometry().center() - window->frameGeometry().center();
        from_screen = window->frameGeometry().center() - screen.center();
        over = dialog->windowHandle() != nullptr ? dialog->windowHandle()->transientParent() : nullptr;
        if (const QString shot = qEnvironmentVariable("ZOLSYNC_DIALOG_SCREENSHOT"); !shot.isEmpty())
          window->screen()->grabWindow(0).save(shot);
      }
    });
    look.start(20);
    QTRY_VERIFY_WITH_TIMEOUT(window->core().connected(), 15000);
    look.stop();
    QVERIFY2(seen != nullptr, "the library's connection dialog was shown");
    // The window is far enough from the screen's middle that a dialog centred on the screen fails.
    QVERIFY(from_screen.manhattanLength() > 40);
    QVERIFY2(offset.manhattanLength() <= 4, qPrintable(QString("off by %1,%2").arg(offset.x()).arg(offset.y())));
    QCOMPARE(over, window->windowHandle());

    window.reset();
    QCOMPARE(ZolSelectDialogViews(ZOL_VIEWS_NONE), 1);
    platform::SetMessageBoxPort(nullptr);
  }
};

QTEST_MAIN(LibraryDialogDockTest)
#include "library_dialog_dock_test.moc"
