#pragma once
// The Qt view of the download dialog: the library's Qt dialog view (layout, colours, animation,
// binding) with the progress bar in 8 KB units and the two icons drawn by us in black and white.
// The views module gives it for the download dialog and the plain Qt view for the others.
#include <QPixmap>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>

#include "cardlib/dialogs/download_dialog.hpp"
#include "cardlib/dialogs/qt/qt_dialog_view.hpp"

class QWidget;

namespace cardlib::qt {

// The download dialog's animation: notes travelling from the PC's side to the watch's, white on
// black, frame after frame.
class NotesAnimation final : public QWidget {
 public:
  static constexpr int kFrames = 16;
  static constexpr int kFrameMs = 90;

  explicit NotesAnimation(QWidget* parent);
  void Play();
  void Stop();
  bool playing() const;
  int frame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer* timer_;
  int frame_ = 0;
};

class QtDownloadView final : public DownloadDialogView {
 public:
  explicit QtDownloadView(QWidget* owner = nullptr);

  void Open(platform::WindowHandle dialog, platform::WindowHandle parent, const DialogTemplate& dialog_template) override;
  void PlayAnimation(int control, int clip) override;
  void StopAnimation(int control) override;
  void SetText(int control, const std::string& text) override { view_.SetText(control, text); }
  void SetProgressRange(int control, uint32_t range) override;
  void SetProgressPosition(int control, uint32_t position) override;
  void ShowFigures(const TransferFigures& figures) override;
  void Close() override {
    animation_ = nullptr;  // goes with the dialog
    view_.Close();
  }

  QtDialogView& view() { return view_; }
  NotesAnimation* animation() const { return animation_; }

 private:
  QtDialogView view_;
  NotesAnimation* animation_ = nullptr;  // a child of the view's dialog
};

// Icons 223 (the PC) and 138 (the watch), white on black, of the given size.
QPixmap LibraryIcon(int resource, QSize size);

// Whether this process can show Qt views: a QApplication exists.
bool QtViewsAvailable();

}  // namespace cardlib::qt
