/*
 * Environment variables decide what is reported about a running main window. The constructor sets
 * up an event filter when times or a quitting moment are asked for, and a polling timer when a
 * picture is. The filter catches two first paints, the window's and that of a filled song list,
 * and passes each through a zero-delay timer to Moment, which prints it and may quit. Output goes
 * to stdout and is flushed at once, so a waiting script sees it.
 */
#include "songmanager/window/run_probe.hpp"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <chrono>
#include <cstdio>

#include "platform/volumes.hpp"
#include "songmanager/window/main_window.hpp"

namespace songmanager::window {

void ApplyProbeOptions(WindowOptions& options) {
  // The path text must match HomeFolder() exactly for a drive to stay; with no such drive the list
  // ends up empty.
  if (qEnvironmentVariable("ZOLSYNC_PROBE_TREE") != "home") return;
  std::erase_if(options.drives, [](const Drive& d) { return d.path != platform::HomeFolder().string(); });
}

RunProbe::RunProbe(MainWindow& window) : QObject(&window), window_(window) {
  times_ = !qEnvironmentVariable("ZOLSYNC_PROBE_TIMES").isEmpty();
  quit_at_ = qEnvironmentVariable("ZOLSYNC_PROBE_QUIT");
  grab_file_ = qEnvironmentVariable("ZOLSYNC_PROBE_GRAB");
  // Quitting needs the filter even when nothing is printed, because Moment is what ends the
  // program.
  if (times_ || !quit_at_.isEmpty()) {
    window_.installEventFilter(this);
    // A scroll area's contents are painted on its viewport, so the filter sits there and not on
    // the list itself.
    window_.song_list()->viewport()->installEventFilter(this);
  }
  if (!grab_file_.isEmpty()) {
    auto* ask = new QTimer(this);
    connect(ask, &QTimer::timeout, this, [this] { GrabWhenAsked(); });
    ask->start(100);
  }
}

bool RunProbe::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Paint) return false;
  // The frame is on the screen once the event that paints it is over: the widgets of one window
  // are painted and flushed in one go.
  if (watched == &window_ && !painted_) {
    // Set before the timer fires, so that a second paint in between does not queue the moment
    // twice.
    painted_ = true;
    QTimer::singleShot(0, this, [this] { Moment("first-paint", {}); });
  } else if (watched == window_.song_list()->viewport() && !songs_shown_ && window_.core().connected() &&
             !window_.core().song_rows().empty()) {
    songs_shown_ = true;
    QTimer::singleShot(0, this, [this] {
      // Moment may already ask the program to end here; quit() returns to its caller, so the
      // points below are still printed.
      Moment("songs-shown", QString::number(window_.core().song_rows().size()));
      // Where each row is on the screen, for a script that clicks like an owner.
      QTreeWidget* list = window_.song_list();
      for (int i = 0; times_ && i < list->topLevelItemCount(); ++i) {
        const QPoint at = list->viewport()->mapToGlobal(list->visualItemRect(list->topLevelItem(i)).center());
        std::printf("zolsync probe: row %d %d %d\n", i + 1, at.x(), at.y());
      }
      QTreeWidget* tree = window_.tree();
      for (QTreeWidgetItemIterator it(tree); times_ && *it; ++it) {
        const QRect r = tree->visualItemRect(*it);
        // An item inside a closed folder has an empty rectangle and so no point to click.
        if (r.isEmpty()) continue;
        const QPoint at = tree->viewport()->mapToGlobal(r.center());
        std::printf("zolsync probe: tree %d %d %s\n", at.x(), at.y(), (*it)->text(0).toLocal8Bit().constData());
      }
      std::fflush(stdout);
    });
  }
  return false;
}

void RunProbe::Moment(const char* what, const QString& extra) {
  if (times_) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::printf("zolsync probe: %s %lld%s%s\n", what,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                extra.isEmpty() ? "" : " ", extra.toLocal8Bit().constData());
    std::fflush(stdout);
  }
  const bool end = (quit_at_ == "paint" && qstrcmp(what, "first-paint") == 0) ||
                   (quit_at_ == "songs" && qstrcmp(what, "songs-shown") == 0);
  if (end) QApplication::quit();
}

void RunProbe::GrabWhenAsked() {
  if (!QFile::exists(grab_file_ + ".request")) return;
  // What the screen shows where the window is, menus and dialogs over it included.
  QScreen* screen = QGuiApplication::primaryScreen();
  const QRect area = window_.frameGeometry();
  // A null screen counts as a failed save; either way a line is printed and the program ends, so
  // the script is not left waiting.
  const bool saved = screen != nullptr &&
                     screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(grab_file_, "PNG");
  std::printf("zolsync probe: %s %s\n", saved ? "grabbed" : "could not grab into", grab_file_.toLocal8Bit().constData());
  std::fflush(stdout);
  QApplication::quit();
}

}  // namespace songmanager::window
