// The Qt adapters on the offscreen platform: window messages delivered by Qt's own loops, a
// toolkit-free dialog controller shown through its binding and driven by real input, and the
// ports shown with Qt.
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest/QtTest>

#include <atomic>
#include <fstream>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/clock.hpp"
#include "platform/qt/message_pump.hpp"
#include "platform/qt/qt_ports.hpp"

using namespace platform;
using platform::qt::DialogBinding;

namespace {

// Both kinds lie above WM_USER, the range a window uses for messages of its own, so a test can
// tell them from the WM_TIMER, WM_KEYDOWN and WM_COMMAND that the platform and the bindings post.
constexpr uint32_t kPing = WM_USER + 1;
constexpr uint32_t kPong = WM_USER + 2;

// What a window got, on which thread, and whether its view showed at that moment.
struct Log {
  // The three vectors run in parallel: entry i of each describes the same delivery. Add is the one
  // place that appends to them, so a new column has to be filled there too.
  std::vector<Message> messages;
  std::vector<std::thread::id> threads;
  std::vector<bool> shown;
  void Add(const Message& m, bool view_shown = false) {
    messages.push_back(m);
    // Taken inside the window's procedure, so this is the thread that delivers the message, not
    // the one that posted it.
    threads.push_back(std::this_thread::get_id());
    shown.push_back(view_shown);
  }
  std::vector<uint32_t> Kinds() const {
    std::vector<uint32_t> kinds;
    for (const Message& m : messages) kinds.push_back(m.message);
    return kinds;
  }
  // The wparams of one kind of message in the order of delivery, so a single comparison checks
  // count, order and values. Two ticks of timer 3 read as {3, 3}.
  std::vector<uint32_t> Params(uint32_t message) const {
    std::vector<uint32_t> params;
    for (const Message& m : messages)
      if (m.message == message) params.push_back(m.wparam);
    return params;
  }
};

// A dialog controller as a toolkit-free library writes it, and the Qt view its view port binds
// when the controller tells it the handle: a line edit, OK and Cancel.
struct TinyDialog {
  // The labels, edit and buttons are children of the view, which deletes them. The pointers kept
  // in the members only refer to them.
  TinyDialog() {
    view.setWindowTitle("Tiny dialog");
    auto* layout = new QVBoxLayout(&view);
    layout->addWidget(new QLabel("Name of the watch:", &view));
    edit = new QLineEdit(&view);
    layout->addWidget(edit);
    ok = new QPushButton("OK", &view);
    cancel = new QPushButton("Cancel", &view);
    layout->addWidget(ok);
    layout->addWidget(cancel);
  }

  // Buttons end the dialog with their id unless `react` took the message.
  WindowProc Proc() {
    // The procedure captures this, so the TinyDialog must outlive the RunDialog it is given to.
    // Logging comes first, so `shown` holds the view's state before the message had any effect.
    return [this](const Message& m) {
      log.Add(m, view.isVisible());
      // Binding and unbinding both come before `react`, because a `react` that returns true ends
      // the handling there and would otherwise leave the view unbound, or bound to a dialog that
      // is gone. WM_INITDIALOG is early enough: the modal loop starts later and shows the view it
      // finds bound.
      if (m.message == WM_INITDIALOG) {
        handle = m.window;
        binding = std::make_unique<DialogBinding>(m.window, &view);
        binding->ForwardButton(ok, IDOK);
        binding->ForwardButton(cancel, IDCANCEL);
      }
      if (m.message == WM_DESTROY) binding.reset();
      if (react && react(m)) return;
      // The button's id becomes the result of RunDialog: a click on OK arrives as WM_COMMAND with
      // IDOK, and RunDialog returns IDOK.
      if (m.message == WM_COMMAND && ends_on_commands) EndDialog(m.window, static_cast<int32_t>(m.wparam));
    };
  }

  // Declared before `binding` because members are destroyed in reverse order: the binding goes
  // first, while the view it has to hide and stop watching still exists.
  QDialog view;
  QLineEdit* edit;
  QPushButton* ok;
  QPushButton* cancel;
  std::unique_ptr<DialogBinding> binding;
  WindowHandle handle = 0;
  bool ends_on_commands = true;
  // Returns true to keep a message from the ending rule in Proc. When it is not set, that rule
  // applies to every WM_COMMAND.
  std::function<bool(const Message&)> react;
  Log log;
};

// A dialog's life as the system gives it: opened, shown, run, hidden, gone.
void ExpectDialogLife(const Log& log) {
  // A failed check in here returns from this helper only; the test is marked as failed but its
  // caller goes on.
  const std::vector<uint32_t> kinds = log.Kinds();
  // At least four messages are needed for the two at the front and the two at the back to be
  // different entries, and for size() - 2 not to wrap below zero.
  QVERIFY(kinds.size() >= 4);
  QCOMPARE(kinds[0], WM_INITDIALOG);
  QCOMPARE(kinds[1], WM_SHOWWINDOW);
  QCOMPARE(log.messages[1].wparam, 1u);
  QCOMPARE(kinds[kinds.size() - 2], WM_SHOWWINDOW);
  QCOMPARE(log.messages[kinds.size() - 2].wparam, 0u);
  QCOMPARE(kinds.back(), WM_DESTROY);
}

}  // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for the
// test of the same name. All tests share one message loop, made before their first window and
// dropped after the last test.
class QtAdapterTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { loop_ = std::make_unique<qt::QtMessageLoop>(); }
  void cleanupTestCase() { loop_.reset(); }

  void postsFromAnotherThreadArriveInOrderOnTheGuiThread();
  void timersFireOnTheGuiThreadUntilKilled();
  void dialogViewEnds_data();
  void dialogViewEnds();
  void theViewNeverClosesItself();
  void aBindingMadeOrDroppedWhileTheDialogRuns();
  void nestedDialogs();
  void aDialogShowsOverItsOwner();
  void qtOwnLoopDeliversBetweenDialogs();
  void queuedMessagesFlowIntoADialog();
  void messageBoxOverTheRunningDialog();
  void aLongMessageFitsTheScreenInAList();
  void messageBoxAnswers_data();
  void messageBoxAnswers();
  void aThirdAnswerNamedByItsLabelWithYesTheDefault();
  void timersFollowAScriptedClock();
  void waitCursor();
  void allFilesFilterShowsNamesWithoutADot();

 private:
  std::unique_ptr<qt::QtMessageLoop> loop_;
  // Set when the test object is made, on the thread that later runs the tests, so it can stand for
  // the GUI thread in the comparisons.
  const std::thread::id gui_ = std::this_thread::get_id();
};

void QtAdapterTest::postsFromAnotherThreadArriveInOrderOnTheGuiThread() {
  Log log;
  MessageWindow a([&](const Message& m) { log.Add(m); });
  MessageWindow b([&](const Message& m) { log.Add(m); });
  constexpr uint32_t kCount = 600;
  std::thread poster([&] {
    // Even numbers go to a and odd ones to b, so the check below covers one order across both
    // windows of the thread and not just the order within each.
    for (uint32_t i = 0; i < kCount; ++i) PostMessage(i % 2 ? b.handle() : a.handle(), kPing, i, 0);
  });
  // Joining first means all 600 messages wait before any Qt event runs. The pump keeps at most one
  // event posted, so they arrive only if each turn that delivers a message also wakes the next.
  poster.join();
  // Only Qt's own loop runs here (QTRY processes events).
  QTRY_COMPARE(log.messages.size(), size_t{kCount});
  for (uint32_t i = 0; i < kCount; ++i) {
    QCOMPARE(log.messages[i].wparam, i);
    QCOMPARE(log.messages[i].window, i % 2 ? b.handle() : a.handle());
    QVERIFY(log.threads[i] == gui_);
  }
}

void QtAdapterTest::timersFireOnTheGuiThreadUntilKilled() {
  Log log;
  MessageWindow w([&](const Message& m) { log.Add(m); });
  // Set from another thread: the GUI thread's Qt timer must be armed all the same.
  std::thread([&] { QVERIFY(SetTimer(w.handle(), 7, 20)); }).join();
  // Three ticks, not one: the pump's QTimer is single-shot, so a second tick comes only if it is
  // armed again after a delivery.
  QTRY_VERIFY(log.Params(WM_TIMER).size() >= 3);
  for (size_t i = 0; i < log.messages.size(); ++i) {
    QCOMPARE(log.messages[i].message, WM_TIMER);
    QCOMPARE(log.messages[i].wparam, 7u);
    QVERIFY(log.threads[i] == gui_);
  }
  QVERIFY(KillTimer(w.handle(), 7));
  const size_t fired = log.messages.size();
  // Six periods of 20 ms with Qt's loop running, so a timer that was still alive would have added
  // to the log.
  QTest::qWait(120);
  QCOMPARE(log.messages.size(), fired);
}

// Each way of ending has its own result, so a dialog that ends by the wrong route fails the
// comparison. Enter, for example, must give 9; if the view's default button took the key instead,
// IDOK would come back.
void QtAdapterTest::dialogViewEnds_data() {
  QTest::addColumn<QString>("how");
  QTest::addColumn<int>("result");
  QTest::newRow("a post from another thread") << "post" << 7;
  QTest::newRow("its timer") << "timer" << 8;
  QTest::newRow("the OK button clicked") << "click" << IDOK;
  QTest::newRow("Enter typed in the edit") << "enter" << 9;
  QTest::newRow("Escape typed in the edit") << "escape" << IDCANCEL;
}

void QtAdapterTest::dialogViewEnds() {
  QFETCH(QString, how);
  QFETCH(int, result);
  TinyDialog dialog;
  std::thread poster;
  dialog.react = [&](const Message& m) {
    if (m.message == WM_INITDIALOG) {
      if (how == "post") {
        // The handle is copied because the thread uses it after this handler has returned, when
        // `m` no longer exists. The pause lets the modal loop start and go idle, so the post has
        // to wake it from outside.
        poster = std::thread([h = m.window] {
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
          PostMessage(h, kPing, 0, 0);
        });
      } else if (how == "timer") {
        SetTimer(m.window, 1, 30);
      } else {
        // The input is put off to a message of the dialog's own, because the view is not shown
        // until the modal loop starts; clicks and keys need it visible.
        PostMessage(m.window, kPong, 0, 0);
      }
    }
    if (m.message == kPing) EndDialog(m.window, 7);
    if (m.message == WM_TIMER) EndDialog(m.window, 8);
    if (m.message == kPong) {
      // Real input, through the platform's window.
      if (how == "click") QTest::mouseClick(dialog.ok, Qt::LeftButton);
      if (how == "enter") {
        // The letters reach the edit because the binding's filter watches the view alone and takes
        // just Escape, Return and Enter. The edit passes Return on to the view, where the filter
        // catches it before QDialog can press its default button.
        QTest::keyClicks(dialog.edit, "Zolaria");
        QTest::keyClick(dialog.edit, Qt::Key_Return);
      }
      if (how == "escape") QTest::keyClick(dialog.edit, Qt::Key_Escape);
    }
    if (m.message == WM_KEYDOWN) {
      if (m.wparam == VK_RETURN) {
        if (const QByteArray shot = qgetenv("ZOLARIA_QT_SCREENSHOT"); !shot.isEmpty())
          QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(shot));
        EndDialog(m.window, 9);
      }
      if (m.wparam == VK_ESCAPE) EndDialog(m.window, IDCANCEL);
    }
    // False leaves WM_COMMAND to TinyDialog's own rule, which is what ends the "click" row with
    // IDOK.
    return false;
  };
  QCOMPARE(RunDialog(dialog.Proc()), result);
  // Only the "post" row starts the thread; joining one that was never started would throw.
  if (poster.joinable()) poster.join();
  ExpectDialogLife(dialog.log);
  // The view showed for every message of the run, and only then.
  for (size_t i = 2; i + 2 < dialog.log.messages.size(); ++i) QVERIFY(dialog.log.shown[i]);
  // In the loop above, the first two messages come before the view is shown and the last two after
  // it is hidden, so the loop leaves them out. With six messages it checks entries 2 and 3.
  QVERIFY(!dialog.view.isVisible());
  QVERIFY(!IsWindow(dialog.handle));
  if (how == "enter") {
    QCOMPARE(dialog.edit->text(), QString("Zolaria"));
    QCOMPARE(dialog.log.Params(WM_KEYDOWN), std::vector<uint32_t>{VK_RETURN});
  }
  if (how == "click") QCOMPARE(dialog.log.Params(WM_COMMAND), std::vector<uint32_t>{IDOK});
}

void QtAdapterTest::theViewNeverClosesItself() {
  TinyDialog dialog;
  dialog.ends_on_commands = false;  // like the connection dialog: only OK ends it
  bool shown_after_all_that = false;
  dialog.react = [&](const Message& m) {
    if (m.message == WM_INITDIALOG) PostMessage(m.window, kPing, 0, 0);
    if (m.message == kPing) {
      QTest::keyClick(dialog.edit, Qt::Key_Escape);
      QTest::keyClick(&dialog.view, Qt::Key_Escape);
      // reject() hides the view and emits finished, on which the binding posts IDCANCEL and shows
      // it again. The close below depends on that: QDialog turns a close into a reject only while
      // it is visible.
      dialog.view.reject();
      dialog.view.close();
      // Posted last, so it queues behind the two keys and the two Cancels. By the time kPong looks
      // at the view, the dialog has handled all four without ending.
      PostMessage(m.window, kPong, 0, 0);
    }
    if (m.message == kPong) {
      shown_after_all_that = dialog.view.isVisible();
      QTest::mouseClick(dialog.ok, Qt::LeftButton);
    }
    if (m.message == WM_COMMAND && m.wparam == static_cast<uint32_t>(IDOK)) EndDialog(m.window, IDOK);
    return true;
  };
  QCOMPARE(RunDialog(dialog.Proc()), IDOK);
  QVERIFY(shown_after_all_that);
  // Both keys reached the dialog, reject() and the close came as Cancel; the dialog swallowed them.
  QCOMPARE(dialog.log.Params(WM_KEYDOWN), (std::vector<uint32_t>{VK_ESCAPE, VK_ESCAPE}));
  QCOMPARE(dialog.log.Params(WM_COMMAND), (std::vector<uint32_t>{IDCANCEL, IDCANCEL, IDOK}));
  QVERIFY(!dialog.view.isVisible());
}

void QtAdapterTest::aBindingMadeOrDroppedWhileTheDialogRuns() {
  QDialog view;
  std::unique_ptr<DialogBinding> binding;
  std::vector<bool> shown;
  auto proc = [&](const Message& m) {
    // kPing is handled inside the modal loop, so the binding is made when the dialog already
    // counts as running. Its constructor then shows the view at once, and dropping it hides the
    // view while the loop goes on.
    if (m.message == WM_INITDIALOG) PostMessage(m.window, kPing, 0, 0);
    if (m.message == kPing) {
      shown.push_back(view.isVisible());
      binding = std::make_unique<DialogBinding>(m.window, &view);
      shown.push_back(view.isVisible());
      PostMessage(m.window, kPong, 0, 0);
    }
    if (m.message == kPong) {
      binding.reset();
      shown.push_back(view.isVisible());
      EndDialog(m.window, IDOK);
    }
  };
  QCOMPARE(RunDialog(proc), IDOK);
  QCOMPARE(shown, (std::vector<bool>{false, true, false}));
}

void QtAdapterTest::nestedDialogs() {
  TinyDialog outer;
  TinyDialog inner;
  Log other_log;
  MessageWindow other([&](const Message& m) { other_log.Add(m); });
  std::vector<std::string> order;
  std::thread poster;
  int32_t inner_result = 0;
  bool outer_shown_under_inner = false;
  outer.react = [&](const Message& m) {
    if (m.message == WM_INITDIALOG) PostMessage(m.window, kPing, 0, 0);
    if (m.message == kPing) {
      // The posts go to a window that belongs to neither dialog, while this handler is held up in
      // the inner RunDialog. Only the inner loop can deliver them.
      poster = std::thread([&] {
        for (uint32_t i = 0; i < 3; ++i) PostMessage(other.handle(), kPing, i, 0);
      });
      inner_result = RunDialog(inner.Proc(), m.window);
      order.push_back("inner returned");
    }
    if (m.message == kPong) {
      order.push_back("pong");
      EndDialog(m.window, 6);
    }
    return false;
  };
  inner.react = [&](const Message& m) {
    // The timer repeats, so a tick that comes before all three posts have arrived does nothing and
    // the next one looks again.
    if (m.message == WM_INITDIALOG) SetTimer(m.window, 1, 20);
    // Ends only once the window outside has had its posts, delivered meanwhile.
    if (m.message == WM_TIMER && other_log.messages.size() == 3) {
      outer_shown_under_inner = outer.view.isVisible() && inner.view.isVisible() &&
                                inner.view.windowHandle()->transientParent() == outer.view.windowHandle();
      // Posted before the inner dialog ends, so kPong is already waiting at that moment. The pump
      // delivers nothing between the end of a modal loop and its return, which is why "inner
      // returned" must come before "pong".
      PostMessage(outer.handle, kPong, 0, 0);
      EndDialog(m.window, 5);
    }
    return false;
  };
  QCOMPARE(RunDialog(outer.Proc()), 6);
  poster.join();
  QCOMPARE(inner_result, 5);
  QVERIFY(outer_shown_under_inner);
  QCOMPARE(other_log.Params(kPing), (std::vector<uint32_t>{0, 1, 2}));
  // What the inner dialog left in the queue comes after the code that follows its RunDialog.
  QCOMPARE(order, (std::vector<std::string>{"inner returned", "pong"}));
  QVERIFY(!IsWindow(inner.handle));
  ExpectDialogLife(inner.log);
  ExpectDialogLife(outer.log);
}

void QtAdapterTest::aDialogShowsOverItsOwner() {
  QWidget owner;
  owner.setGeometry(60, 50, 600, 400);
  owner.show();
  QVERIFY(QTest::qWaitForWindowExposed(&owner));
  // This window handles nothing; it lends its handle, which ties the owner widget to the dialog's
  // parent.
  MessageWindow main([](const Message&) {});
  qt::WidgetBinding bind(main.handle(), &owner);
  TinyDialog dialog;
  QWindow* transient = nullptr;
  QPoint centre;
  dialog.react = [&](const Message& m) {
    if (m.message == WM_INITDIALOG) PostMessage(m.window, kPing, 0, 0);
    if (m.message == kPing) {
      // Read from inside the modal loop, because the transient parent and the position are set
      // when the view is shown, not when it is bound.
      transient = dialog.view.windowHandle()->transientParent();
      centre = dialog.view.geometry().center();
      EndDialog(m.window, IDOK);
    }
    return false;
  };
  dialog.view.move(0, 0);  // where an earlier run left it: each run starts over its owner
  QCOMPARE(RunDialog(dialog.Proc(), main.handle()), IDOK);
  QCOMPARE(transient, owner.windowHandle());
  QVERIFY(dialog.view.parentWidget() == nullptr);  // still its maker's
  const QPoint off = centre - owner.frameGeometry().center();
  // Show centres the view by its rect, without its window frame, and halves are rounded, so a few
  // pixels are allowed: an offset of (2, 2) passes, (3, 2) does not.
  QVERIFY2(off.manhattanLength() <= 4, qPrintable(QString("%1,%2").arg(off.x()).arg(off.y())));
}

void QtAdapterTest::qtOwnLoopDeliversBetweenDialogs() {
  Log main_log;
  MessageWindow main([&](const Message& m) {
    main_log.Add(m);
    if (m.wparam == 3) QCoreApplication::quit();
  });
  TinyDialog dialog;
  dialog.react = [&](const Message& m) {
    if (m.message == WM_INITDIALOG) PostMessage(m.window, kPing, 0, 0);
    // Another thread posts to the main window and ends the dialog between two turns of its loop.
    if (m.message == kPing)
      QTimer::singleShot(0, qApp, [&, h = m.window] {
        // The join holds the GUI thread until both posts and the end are in place, so no turn of
        // the pump can fall between them. The next turn finds the dialog ended and leaves 1 and 2
        // in the queue.
        std::thread([&] {
          PostMessage(main.handle(), kPing, 1, 0);
          PostMessage(main.handle(), kPing, 2, 0);
          EndDialog(h, IDOK);
        }).join();
      });
    return false;
  };
  QCOMPARE(RunDialog(dialog.Proc(), main.handle()), IDOK);
  QVERIFY(main_log.messages.empty());  // left to the loop outside
  QTRY_COMPARE(main_log.Params(kPing), (std::vector<uint32_t>{1, 2}));
  std::thread([&] { PostMessage(main.handle(), kPing, 3, 0); }).join();
  QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });  // fail rather than hang
  // quit() makes exec return 0 and the timer above makes it return 1, so the value tells which of
  // them ended the loop.
  QCOMPARE(QApplication::exec(), 0);
  QCOMPARE(main_log.Params(kPing), (std::vector<uint32_t>{1, 2, 3}));
}

void QtAdapterTest::queuedMessagesFlowIntoADialog() {
  // A handler runs a dialog while more messages wait behind its own: they are delivered inside.
  TinyDialog dialog;
  MessageWindow w([&](const Message& m) {
    // The window's procedure is entered a second time while this call is still running: message 2
    // is delivered by the dialog's loop and ends the dialog that message 1 is waiting for.
    if (m.wparam == 1) QCOMPARE(RunDialog(dialog.Proc(), m.window), IDOK);
    if (m.wparam == 2) EndDialog(dialog.handle, IDOK);
  });
  dialog.react = [&](const Message& m) {
    // If message 2 were held back until the dialog returned, nothing would end it; after two
    // seconds this does, with a result that fails the comparison with IDOK.
    if (m.message == WM_INITDIALOG) QTimer::singleShot(2000, qApp, [h = m.window] { EndDialog(h, -5); });
    return false;
  };
  PostMessage(w.handle(), kPing, 1, 0);
  PostMessage(w.handle(), kPing, 2, 0);
  // A handle of 0 means the dialog has not been opened yet. Without that half, the condition could
  // hold before anything has run.
  QTRY_VERIFY(dialog.handle != 0 && !IsWindow(dialog.handle));
  ExpectDialogLife(dialog.log);
}

void QtAdapterTest::messageBoxOverTheRunningDialog() {
  TinyDialog dialog;
  // Made without a parent, so Show has to pick the active modal widget, which is the dialog's
  // view; box_parent checks that choice.
  qt::QtMessageBox boxes;
  MessageAnswer answer = MessageAnswer::Ok;
  QWidget* box_parent = nullptr;
  QString box_text;
  size_t timers_during_box = 0;
  dialog.react = [&](const Message& m) {
    if (m.message == WM_INITDIALOG) PostMessage(m.window, kPing, 0, 0);
    if (m.message == kPing) {
      SetTimer(m.window, 1, 15);
      // Looks at the box once it is up and the dialog's timer has gone on under it, then answers.
      auto* poll = new QTimer(&dialog.view);
      QObject::connect(poll, &QTimer::timeout, [&, poll] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Three ticks logged while the box is open show that its own Qt loop goes on delivering
        // window messages to the dialog below.
        if (box == nullptr || dialog.log.Params(WM_TIMER).size() < 3) return;
        poll->stop();
        box_parent = box->parentWidget();
        box_text = box->text();
        timers_during_box = dialog.log.Params(WM_TIMER).size();
        QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
      });
      poll->start(10);
      answer = boxes.Show({"Write the songs now?", "zolsync", MessageIcon::Question, MessageButtons::YesNo});
      KillTimer(m.window, 1);
      EndDialog(m.window, IDOK);
    }
    return false;
  };
  QCOMPARE(RunDialog(dialog.Proc()), IDOK);
  QCOMPARE(answer, MessageAnswer::No);
  QCOMPARE(box_parent, &dialog.view);
  QCOMPARE(box_text, QString("Write the songs now?"));
  QVERIFY(timers_during_box >= 3);
}

// The enums travel as plain ints. Cancel has no case of its own in Show, so the rows that expect
// it, by button or by Escape, also check what SafeAnswer gives for those buttons.
void QtAdapterTest::messageBoxAnswers_data() {
  QTest::addColumn<int>("buttons");
  QTest::addColumn<int>("press");  // a QMessageBox::StandardButton, or 0 for Escape
  QTest::addColumn<int>("answer");
  QTest::addColumn<int>("shown");  // the buttons the box shows
  using B = QMessageBox;
  QTest::newRow("Ok") << int(MessageButtons::Ok) << int(B::Ok) << int(MessageAnswer::Ok) << int(B::Ok);
  QTest::newRow("OkCancel, Cancel") << int(MessageButtons::OkCancel) << int(B::Cancel) << int(MessageAnswer::Cancel)
                                    << int(B::Ok | B::Cancel);
  QTest::newRow("YesNo, Yes") << int(MessageButtons::YesNo) << int(B::Yes) << int(MessageAnswer::Yes)
                              << int(B::Yes | B::No);
  QTest::newRow("YesNoCancel, No") << int(MessageButtons::YesNoCancel) << int(B::No) << int(MessageAnswer::No)
                                   << int(B::Yes | B::No | B::Cancel);
  QTest::newRow("YesNoCancel, Escape") << int(MessageButtons::YesNoCancel) << 0 << int(MessageAnswer::Cancel)
                                       << int(B::Yes | B::No | B::Cancel);
  QTest::newRow("RetryCancel, Retry") << int(MessageButtons::RetryCancel) << int(B::Retry) << int(MessageAnswer::Retry)
                                      << int(B::Retry | B::Cancel);
}

void QtAdapterTest::messageBoxAnswers() {
  QFETCH(int, buttons);
  QFETCH(int, press);
  QFETCH(int, answer);
  QFETCH(int, shown);
  int seen_buttons = -1;
  QString title;
  // Set before Show because Show blocks. The timer fires inside the box's own loop, when the box
  // is the active modal widget.
  QTimer::singleShot(0, qApp, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    seen_buttons = int(box->standardButtons());
    title = box->windowTitle();
    if (press == 0) {
      QTest::keyClick(box, Qt::Key_Escape);
    } else {
      QTest::mouseClick(box->button(QMessageBox::StandardButton(press)), Qt::LeftButton);
    }
  });
  qt::QtMessageBox boxes;
  const MessageAnswer got =
      boxes.Show({"Text", "Caption", MessageIcon::Warning, static_cast<MessageButtons>(buttons)});
  QCOMPARE(int(got), answer);
  QCOMPARE(seen_buttons, shown);
  QCOMPARE(title, QString("Caption"));
}

void QtAdapterTest::aThirdAnswerNamedByItsLabelWithYesTheDefault() {
  // The two named buttons are not standard ones, so Show tells them apart by the button clicked
  // instead of by the result of exec. Escape goes to No, the only button with that role.
  MessageBoxRequest request("Keep them?", "Caption", MessageIcon::Question, MessageButtons::YesOtherNo);
  request.yes_label = "Keep the songs";
  request.other_label = "Initialize the MMC";
  // Enter takes the default, a click the named button, Escape the safe answer.
  for (const auto& [key, label, answer] : std::vector<std::tuple<int, QString, MessageAnswer>>{
           {Qt::Key_Return, "", MessageAnswer::Yes},
           {0, "Initialize the MMC", MessageAnswer::Other},
           {Qt::Key_Escape, "", MessageAnswer::No}}) {
    QStringList texts;
    // `key` and `label` are copied for this row; the rest is captured by reference, which holds
    // because Show does not return before the box is answered.
    QTimer::singleShot(0, qApp, [&, key = key, label = label] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      for (QAbstractButton* b : box->buttons()) texts << b->text();
      if (box->defaultButton() != nullptr) texts << "default: " + box->defaultButton()->text();
      if (key != 0) {
        QTest::keyClick(box, Qt::Key(key));
        return;
      }
      for (QAbstractButton* b : box->buttons())
        if (b->text() == label) QTest::mouseClick(b, Qt::LeftButton);
    });
    qt::QtMessageBox boxes;
    QCOMPARE(int(boxes.Show(request)), int(answer));
    QVERIFY2(texts.contains("Keep the songs") && texts.contains("Initialize the MMC") &&
                 texts.contains("default: Keep the songs"),
             qPrintable(texts.join('|')));
  }
}

void QtAdapterTest::timersFollowAScriptedClock() {
  // The clock starts at 1000, so a timer of 500 is due at 1500: advancing by 499 gives 1499 and no
  // message, and one more reaches it.
  auto clock = std::make_shared<ScriptedClock>(1000);
  ScopedClock use(clock);
  Log log;
  MessageWindow w([&](const Message& m) { log.Add(m); });
  QVERIFY(SetTimer(w.handle(), 3, 500));
  QTest::qWait(50);  // real time does not count
  QVERIFY(log.messages.empty());
  clock->Advance(499);
  QTest::qWait(20);
  QVERIFY(log.messages.empty());
  clock->Advance(1);
  QTRY_COMPARE(log.Params(WM_TIMER), std::vector<uint32_t>{3});
  // From 1500 to 3500 the timer would have been due at 2000, 2500, 3000 and 3500, yet one WM_TIMER
  // is expected for all four.
  clock->Advance(2000);  // overdue several times over: once
  QTRY_COMPARE(log.Params(WM_TIMER), (std::vector<uint32_t>{3, 3}));
  QTest::qWait(20);
  QCOMPARE(log.messages.size(), size_t{2});
}

void QtAdapterTest::waitCursor() {
  auto shape = [] { return QApplication::overrideCursor() ? int(QApplication::overrideCursor()->shape()) : -1; };
  SetCursorPort(std::make_shared<qt::QtWaitCursor>());
  // Qt keeps override cursors on a stack. With the cross below, a wait cursor restored once too
  // often or too seldom shows up as the wrong shape.
  QApplication::setOverrideCursor(Qt::CrossCursor);  // the application's own
  {
    WaitCursor outer;
    QCOMPARE(shape(), int(Qt::WaitCursor));
    {
      WaitCursor inner;
      QCOMPARE(shape(), int(Qt::WaitCursor));
    }
    QCOMPARE(shape(), int(Qt::WaitCursor));
  }
  QCOMPARE(shape(), int(Qt::CrossCursor));

  // A scope on another thread shows it once the GUI thread runs.
  std::unique_ptr<WaitCursor> theirs;
  // The change is only queued for the GUI thread, so the shape has to be waited for; a scope
  // opened on the GUI thread itself shows at once.
  std::thread([&] { theirs = std::make_unique<WaitCursor>(); }).join();
  QTRY_COMPARE(shape(), int(Qt::WaitCursor));
  std::thread([&] { theirs.reset(); }).join();
  QTRY_COMPARE(shape(), int(Qt::CrossCursor));

  // Their change still on its way while the GUI thread's own scope closes the last one.
  std::thread([&] { theirs = std::make_unique<WaitCursor>(); }).join();
  auto mine = std::make_unique<WaitCursor>();
  std::thread([&] { theirs.reset(); }).join();
  mine.reset();
  // The change queued by the other thread runs only now. It applies the state last asked for,
  // which is not shown, and not the one it was queued with; otherwise the wait cursor would stay
  // up with no scope left.
  QCoreApplication::processEvents();
  QCOMPARE(shape(), int(Qt::CrossCursor));
  QApplication::restoreOverrideCursor();
  QCOMPARE(shape(), -1);
  SetCursorPort(nullptr);
}

void QtAdapterTest::allFilesFilterShowsNamesWithoutADot() {
  QTemporaryDir temp;
  const std::filesystem::path folder = temp.path().toStdString();
  for (const char* name : {"a.chr", "notes.txt", "README"}) std::ofstream(folder / name) << "x";
  QStringList listed;
  // Looks into the dialog once it is up, then closes it whatever it found.
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QFileDialog* dialog = nullptr;
    // Choose keeps its dialog in a local variable and blocks, so the test looks for it among the
    // visible top-level widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) dialog = d;
    if (dialog == nullptr) return;
    // Stopped before the waiting below, which runs events and would otherwise let this handler
    // start again inside itself.
    poll.stop();
    // The object names here and below belong to Qt's own file dialog; they can be found because
    // Choose turns the native one off.
    auto* filters = dialog->findChild<QComboBox*>("fileTypeCombo");
    if (filters != nullptr && filters->count() == 2) {
      listed << filters->itemText(0) << filters->itemText(1);
      filters->setCurrentIndex(1);
      filters->activated(1);  // as a choice with the mouse or the keyboard signals it
      QCoreApplication::processEvents();
    }
    if (auto* view = dialog->findChild<QListView*>("listView")) {
      // The folder is listed in the background.
      for (int i = 0; i < 200 && view->model()->rowCount(view->rootIndex()) < 3; ++i) QTest::qWait(10);
      for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
        listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
    }
    // Rejecting on every path lets Choose return, with no value, even when the widgets looked for
    // were not found.
    dialog->reject();
  });
  poll.start();
  qt::QtFileDialogs dialogs(nullptr, {});
  qt::FileDialogOptions options;
  // Split at '|', this gives two pairs and then an empty part that ends the list. The second
  // becomes "All File (*.*) (*)": the dialog hides the last parentheses, so the label reads as
  // written while the pattern matches names without a dot.
  options.filter = "Character File (*.chr)|*.chr|All File (*.*)|*.*||";
  options.start_folder = folder;
  QVERIFY(!dialogs.Choose(options).has_value());
  QVERIFY2(listed.size() >= 2, qPrintable(listed.join(", ")));
  // The filters read as written; every file is listed under the second, also one without a dot.
  QCOMPARE(listed[0], QString("Character File (*.chr)"));
  QCOMPARE(listed[1], QString("All File (*.*)"));
  QVERIFY2(listed.contains("README"), qPrintable(listed.join(", ")));
  QVERIFY2(listed.contains("notes.txt"), qPrintable(listed.join(", ")));
}

QTEST_MAIN(QtAdapterTest)
// A question over 58 file names fits on a 1024-pixel screen with its title and buttons: the
// names go into a list that scrolls, the box sits over its window, and the answer is the one given.
void QtAdapterTest::aLongMessageFitsTheScreenInAList() {
  QWidget owner;
  owner.setGeometry(100, 80, 640, 470);
  owner.show();
  QVERIFY(QTest::qWaitForWindowExposed(&owner));
  qt::QtMessageBox boxes(&owner);
  // The text has 60 lines: this one, 58 tracks and the question. That is over the limit of 16, so
  // the first and last become labels and the 58 between them fill the list.
  std::string text = "The watch keeps its 2 songs and gets these 58 of /music:\n";
  for (int i = 0; i < 58; ++i) text += "  Track " + std::to_string(i) + ".mp3\n";
  text += "900 KB stay free. Do you want to write them to the watch now?";
  QRect box_at;
  int listed = -1;
  QTimer::singleShot(0, &owner, [&] {
    QWidget* box = QApplication::activeModalWidget();
    QVERIFY(box != nullptr);
    QCOMPARE(box->objectName(), QString("longMessageBox"));
    // Read while the box is open, because it is a local of the function that shows it and is gone
    // once Show returns.
    box_at = box->frameGeometry();
    listed = box->findChild<QListWidget*>("messageLines")->count();
    auto* buttons = box->findChild<QDialogButtonBox*>();
    QTest::mouseClick(buttons->button(QDialogButtonBox::Yes), Qt::LeftButton);
  });
  const MessageAnswer answer =
      boxes.Show({text, "Confirmation Messages", MessageIcon::Question, MessageButtons::YesNo});
  QCOMPARE(answer, MessageAnswer::Yes);
  QCOMPARE(listed, 58);
  const QRect screen = owner.screen()->availableGeometry();
  QVERIFY2(box_at.height() <= std::min(screen.height(), 1024), qPrintable(QString::number(box_at.height())));
  QVERIFY(screen.contains(box_at));
  // The list box is placed by the same centring as a dialog view over its owner, so the same few
  // pixels are allowed.
  QVERIFY((box_at.center() - owner.frameGeometry().center()).manhattanLength() <= 4);
  // A short text stays an ordinary box.
  QTimer::singleShot(0, &owner, [&] {
    // The cast tells the two kinds apart: the box with the list is a plain QDialog and would give
    // null here.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QVERIFY(box != nullptr);
    QTest::mouseClick(box->button(QMessageBox::No), Qt::LeftButton);
  });
  QCOMPARE(boxes.Show({"Two\nlines", "Confirmation Messages", MessageIcon::Question, MessageButtons::YesNo}),
           MessageAnswer::No);
}

#include "qt_adapter_test.moc"
