#pragma once
// The library's dialogs shown with Qt: a QDialog laid out from the dialog's template in dialog
// units of its font, painted black with white text, its animation a looping figure of our own
// drawing. The view is bound to the dialog's handle, so the platform's Qt adapter shows it while
// the dialog's modal loop runs and turns the keys into the dialog's messages; it decides nothing.
#include <QDialog>
#include <QFont>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>

#include "cardlib/dialogs/dialog_view.hpp"
#include "platform/qt/message_pump.hpp"

namespace cardlib::qt {

// A rectangle in dialog units of `font` in pixels: x and widths by a quarter of the font's average
// character width, y and heights by an eighth of its height.
QRect DialogUnitsToPixels(const QFont& font, int x, int y, int width, int height);

// The animation: a computer and a watch with dots running between them, frame after frame.
class AnimationWidget final : public QWidget {
 public:
  static constexpr int kFrames = 12;
  static constexpr int kFrameMs = 90;

  explicit AnimationWidget(QWidget* parent);
  void Play();
  void Stop();
  bool playing() const { return timer_.isActive(); }
  int frame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer timer_;
  int frame_ = 0;
};

class QtDialogView final : public DialogView {
 public:
  // `owner`: the widget the dialog shows over; none takes the widget of the dialog's parent window.
  explicit QtDialogView(QWidget* owner = nullptr);
  ~QtDialogView() override;

  void Open(platform::WindowHandle dialog, platform::WindowHandle parent, const DialogTemplate& dialog_template) override;
  void PlayAnimation(int control, int clip) override;
  void StopAnimation(int control) override;
  void SetText(int control, const std::string& text) override;
  void Close() override;

  QDialog* dialog() const { return dialog_.get(); }
  QWidget* control(int id) const;

 private:
  void FitTexts(const DialogTemplate& dialog_template);

  QWidget* owner_;
  std::unique_ptr<QDialog> dialog_;
  std::map<int, QWidget*> controls_;
  std::unique_ptr<platform::qt::DialogBinding> binding_;
};

// A factory for SetDialogViewFactory.
DialogViewFactory QtDialogViews(QWidget* owner = nullptr);

}  // namespace cardlib::qt
