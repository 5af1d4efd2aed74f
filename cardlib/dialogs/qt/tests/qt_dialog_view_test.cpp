// The connection dialog with its Qt view, end to end: the controller over the status monitor and
// zolpipe on the emulated dock, Qt's loops delivering the window messages, the view as the user
// sees it. With ZOLARIA_SCREENSHOT_DIR set, the open dialog is saved there as a picture.
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "cardlib/access/card_access.hpp"
#include "cardlib/testing/dock_rig.hpp"
#include "cardlib/dialogs/connection_dialog.hpp"
#include "cardlib/dialogs/qt/qt_dialog_view.hpp"
#include "cardlib/monitor/status_monitor.hpp"
#include "platform/message_box.hpp"
#include "platform/qt/message_pump.hpp"

using namespace cardlib;

namespace {

// The view the dialog shows while it runs, found among the top-level widgets.
QDialog* OpenConnectionView() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible() && dialog->windowTitle() == "Zolaria")
      return dialog;
  return nullptr;
}

}  // namespace

class QtDialogViewTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() {
    loop_ = std::make_unique<platform::qt::QtMessageLoop>();
    platform::SetMessageBoxPort(boxes_);
    SetDialogViewFactory(qt::QtDialogViews());
  }
  void cleanupTestCase() {
    SetDialogViewFactory(nullptr);
    platform::SetMessageBoxPort(nullptr);
    loop_.reset();
  }
  void theConnectionDialogAsTheUserSeesIt();
  void escapeAndTheTimeOutWithoutAConnection();

 private:
  std::unique_ptr<platform::qt::QtMessageLoop> loop_;
  std::shared_ptr<platform::ScriptedMessageBox> boxes_ = std::make_shared<platform::ScriptedMessageBox>();
};

void QtDialogViewTest::theConnectionDialogAsTheUserSeesIt() {
  testing::RigOptions options;
  options.connect_delay_ms = 1500;  // time to look at the dialog before the dock reports
  testing::DockRig rig(options);
  QVERIFY(rig.ok());
  platform::MessageWindow main([](const platform::Message&) {});
  DeviceState& state = rig.state();
  QVERIFY(OpenDevice(state));
  NotifyStatusWindow(state, main.handle());
  QVERIFY(WaitStatusMonitorListening(state, 5000));

  bool looked = false;
  int frame_before = -1, frame_after = -1;
  bool still_open_after_keys = false;
  QTimer::singleShot(300, qApp, [&] {
    QDialog* view = OpenConnectionView();
    QVERIFY(view != nullptr);
    looked = true;
    const QFont arial("Arial", 9);
    QLabel* text = view->findChild<QLabel*>();
    QVERIFY(text != nullptr);
    QCOMPARE(text->text(), QString("Checking the connection with watch. Please wait..."));
    // Laid out in dialog units; a stand-in font wider than Arial widens the text and the dialog.
    const QRect text_units = qt::DialogUnitsToPixels(arial, 10, 45, 167, 10);
    const int overflow = std::max(0, text->fontMetrics().horizontalAdvance(text->text()) - text_units.width());
    QCOMPARE(view->size(), qt::DialogUnitsToPixels(arial, 0, 0, 191, 63).size() + QSize(overflow, 0));
    QCOMPARE(text->geometry(), text_units.adjusted(0, 0, overflow, 0));
    QVERIFY(text->width() >= text->fontMetrics().horizontalAdvance(text->text()));
    QCOMPARE(view->palette().color(QPalette::Window), QColor(Qt::black));
    QVERIFY(!(view->windowFlags() & Qt::WindowCloseButtonHint));
    QCOMPARE(text->palette().color(QPalette::WindowText), QColor(Qt::white));
    auto* animation = view->findChild<qt::AnimationWidget*>();
    QVERIFY(animation != nullptr);
    QCOMPARE(animation->geometry(), qt::DialogUnitsToPixels(arial, 12, 10, 165, 20).translated(overflow / 2, 0));
    QVERIFY(animation->playing());
    frame_before = animation->frame();
    if (const char* folder = std::getenv("ZOLARIA_SCREENSHOT_DIR"))
      view->grab().save(QString(folder) + "/connection_dialog.png");
    QTest::keyClick(view, Qt::Key_Escape);
    QTest::keyClick(view, Qt::Key_Return);
    QTimer::singleShot(400, qApp, [&, view] {
      still_open_after_keys = OpenConnectionView() == view;
      if (auto* a = view->findChild<qt::AnimationWidget*>()) frame_after = a->frame();
    });
  });
  QVERIFY(ConnectWithDialog(state));
  QVERIFY(looked);
  QVERIFY(still_open_after_keys);
  QVERIFY(frame_after != frame_before);
  QVERIFY(OpenConnectionView() == nullptr);
  QVERIFY(boxes_->shown().empty());
  QCOMPARE(state.connected_flag.load(), 1u);
  StopStatusMonitor(state);
}

void QtDialogViewTest::escapeAndTheTimeOutWithoutAConnection() {
  testing::DockRig rig;
  QVERIFY(rig.ok());
  dock::emulator::DockFaults faults;
  faults.refuse_request = 11;
  rig.model().SetFaults(faults);
  platform::MessageWindow main([](const platform::Message&) {});
  DeviceState& state = rig.state();
  QVERIFY(OpenDevice(state));
  NotifyStatusWindow(state, main.handle());
  QVERIFY(WaitStatusMonitorListening(state, 5000));
  boxes_->Clear();
  QVERIFY(!ConnectWithDialog(state));
  QCOMPARE(boxes_->shown().size(), size_t{1});
  QCOMPARE(boxes_->shown()[0].caption, std::string("VELTA Corvana Error Messages"));
  QVERIFY(OpenConnectionView() == nullptr);
  StopStatusMonitor(state);
}

QTEST_MAIN(QtDialogViewTest)
#include "qt_dialog_view_test.moc"
