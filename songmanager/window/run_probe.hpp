#pragma once
// Opt-in hooks for measuring and picturing a real run of zolsync; with none of the variables
// set it does nothing.
//   ZOLSYNC_PROBE_TIMES=1       prints "zolsync probe: first-paint NS" once the main window's first
//                               frame is painted and "zolsync probe: songs-shown NS ROWS" once the
//                               watch's songs are painted (NS: the monotonic clock, nanoseconds),
//                               then "zolsync probe: row N X Y", the screen point of each row,
//                               and "zolsync probe: tree X Y TEXT" of each folder tree item shown
//   ZOLSYNC_PROBE_QUIT=paint|songs   ends the program right after that moment
//   ZOLSYNC_PROBE_GRAB=FILE     once FILE.request exists, saves what the screen shows where the
//                               window is as FILE (PNG),
//                               prints "zolsync probe: grabbed FILE" and ends the program
//   ZOLSYNC_PROBE_TREE=home     the folder tree holds the home folder only, not the machine's
//                               mounted volumes (for a picture that shows no machine's own)
#include <QObject>
#include <QString>

namespace songmanager::window {

class MainWindow;
struct WindowOptions;

// What ZOLSYNC_PROBE_TREE asks of the window, before it is made.
void ApplyProbeOptions(WindowOptions& options);

class RunProbe final : public QObject {
 public:
  explicit RunProbe(MainWindow& window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Moment(const char* what, const QString& extra);
  void GrabWhenAsked();

  MainWindow& window_;
  bool times_ = false;
  QString quit_at_;
  QString grab_file_;
  bool painted_ = false;
  bool songs_shown_ = false;
};

}  // namespace songmanager::window
