#pragma once
// An owner-drawn button of the main window: up, down (pressed), focus and disabled images of our
// own drawing at the button's bitmap size, the button taking that size.
#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace songmanager::window {

enum class ButtonLook { kPlain, kRound };

class BitmapButton final : public QAbstractButton {
 public:
  BitmapButton(int id, const QString& text, QSize size, QWidget* parent, ButtonLook look = ButtonLook::kPlain);
  int id() const { return id_; }
  QSize sizeHint() const override { return size_; }
  // The picture in a state, as drawn: "up", "down", "focus" or "disabled".
  QImage Picture(const QString& state) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int id_;
  QSize size_;
  ButtonLook look_;
};

}  // namespace songmanager::window
