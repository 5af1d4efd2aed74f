#pragma once
// The window messages of a Qt thread, delivered by Qt's own event loops, and the binding that
// shows a Qt view while a toolkit-free dialog controller runs its modal loop.
//
// Delivery: a Wake from any thread posts one event to the pump (at most one waits at a time);
// each such event delivers one message and posts the next while messages come, so every Qt loop
// of the thread delivers them — QApplication::exec, processEvents, a QMessageBox or QFileDialog
// — with Qt's input and painting in between. A single-shot QTimer waits for the next window timer
// of the real clock; under a scripted clock the clock's moves wake the loop instead.
//
// Modal loops: RunDialog runs a QEventLoop that quits once the dialog has ended. The innermost
// loop's end is looked at before every delivery; once it has ended nothing more is delivered
// until it has returned, so the code after RunDialog runs before the messages that remain.
// A QEventLoop that Qt ends by itself (the application quitting) makes RunDialog return -1.
#include <QDialog>
#include <QPointer>
#include <memory>
#include <vector>

#include "platform/window_messages.hpp"

class QAbstractButton;

namespace platform::qt {

class QtMessagePump;

// The calling thread's message loop over Qt, from construction to destruction. Make it after
// the QApplication and before the thread's first window; a thread with a Qt event loop of its
// own may have one too.
class QtMessageLoop {
 public:
  QtMessageLoop();
  ~QtMessageLoop();
  QtMessageLoop(const QtMessageLoop&) = delete;
  QtMessageLoop& operator=(const QtMessageLoop&) = delete;
  MessageLoop& loop() { return *loop_; }

 private:
  std::shared_ptr<MessagePump> pump_;
  std::unique_ptr<MessageLoop> loop_;
  QtMessagePump* previous_ = nullptr;
};

// Shows a QDialog for a dialog that runs through RunDialog, without the dialog's controller
// knowing Qt. The controller tells its own view port its dialog handle, as it tells it anything
// else to draw (at WM_INITDIALOG or WM_SHOWWINDOW, both of which come before the modal loop);
// the Qt side of that port binds its QDialog to the handle. From then on, on the owner thread:
// - the view is shown (application-modal unless the view chose a modality) while the dialog's
//   modal loop runs, and hidden when it ends; a binding made while the loop runs shows it at once;
//   a view without a parent widget shows over the widget of the dialog's parent window;
// - the view never closes itself: Escape and Enter that no control of the view takes become
//   posted WM_KEYDOWN (VK_ESCAPE, VK_RETURN) to the innermost running dialog, the close button
//   becomes WM_COMMAND (IDCANCEL), and accept()/reject()/done() become WM_COMMAND (IDOK or
//   IDCANCEL) with the view staying up; only the dialog's procedure ends it, with EndDialog;
// - ForwardButton makes a button's click a posted WM_COMMAND with the button's id.
// The view must outlive the binding or be deleted with it in the same turn.
//
//   void QtConnectionView::Opened(platform::WindowHandle dialog) {   // the controller's port
//     binding_ = std::make_unique<platform::qt::DialogBinding>(dialog, &dialog_);
//     binding_->ForwardButton(dialog_.cancel(), platform::IDCANCEL);
//   }
//   void QtConnectionView::Closed() { binding_.reset(); }
class DialogBinding {
 public:
  DialogBinding(WindowHandle dialog, QDialog* view);
  ~DialogBinding();
  DialogBinding(const DialogBinding&) = delete;
  DialogBinding& operator=(const DialogBinding&) = delete;

  WindowHandle dialog() const { return dialog_; }
  QDialog* view() const { return view_; }
  void ForwardButton(QAbstractButton* button, uint32_t id);

 private:
  friend class QtMessagePump;
  class Forwarder;
  // As the dialog's modal loop starts and ends.
  void Show();
  void Hide();

  WindowHandle dialog_;
  QPointer<QDialog> view_;
  std::unique_ptr<Forwarder> forwarder_;
  bool showing_ = false;
};

// The binding of `dialog` on this thread, null when none.
DialogBinding* FindDialogBinding(WindowHandle dialog);

// The widget that draws a window of this thread: the song manager binds its main window's widget
// to its message window, so that a dialog view parented to that window by RunDialog, and that
// has no parent widget of its own, shows centred over it and stays above it. A dialog's bound
// view counts as the widget of the dialog (a dialog run inside a dialog shows over it).
class WidgetBinding {
 public:
  WidgetBinding(WindowHandle window, QWidget* widget);
  ~WidgetBinding();
  WidgetBinding(const WidgetBinding&) = delete;
  WidgetBinding& operator=(const WidgetBinding&) = delete;

 private:
  WindowHandle window_;
};

// The widget bound to `window`, or the view bound to it as a dialog; null when none.
QWidget* FindWindowWidget(WindowHandle window);

}  // namespace platform::qt
