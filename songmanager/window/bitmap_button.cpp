#include "songmanager/window/bitmap_button.hpp"

#include <QPainter>
#include <QPainterPath>

namespace songmanager::window {
namespace {

const QColor kFace(210, 251, 234);
const QColor kGreen(0, 255, 0);

}  // namespace

BitmapButton::BitmapButton(int id, const QString& text, QSize size, QWidget* parent, ButtonLook look)
    : QAbstractButton(parent), id_(id), size_(size), look_(look) {
  setText(text);
  setFixedSize(size);
  setObjectName(text);
  setFocusPolicy(Qt::TabFocus);
}

QImage BitmapButton::Picture(const QString& state) const {
  QImage image(size_, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const bool down = state == "down";
  const bool disabled = state == "disabled";
  const QRectF r = QRectF(image.rect()).adjusted(1, 1, -1, -1);
  QColor fill = disabled ? QColor(70, 80, 76) : down ? kGreen.darker(140) : kFace;
  QColor edge = disabled ? QColor(110, 120, 116) : state == "focus" ? kGreen : QColor(255, 255, 255);
  p.setPen(QPen(edge, 1.2));
  p.setBrush(fill);
  if (look_ == ButtonLook::kRound)
    p.drawEllipse(r);
  else
    p.drawRoundedRect(r, 5, 5);
  if (!down && !disabled) {  // a light edge on top, as a raised key
    p.setPen(QPen(QColor(255, 255, 255, 160), 1));
    p.drawLine(r.topLeft() + QPointF(5, 1.5), r.topRight() + QPointF(-5, 1.5));
  }
  QFont font("Arial");
  font.setPixelSize(look_ == ButtonLook::kRound ? 10 : size_.width() < 50 ? 9 : 11);
  font.setBold(true);
  p.setFont(font);
  p.setPen(disabled ? QColor(140, 150, 146) : down ? Qt::white : Qt::black);
  p.drawText(image.rect().translated(down ? 1 : 0, down ? 1 : 0), Qt::AlignCenter, text());
  return image;
}

void BitmapButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QString state = !isEnabled() ? "disabled" : isDown() ? "down" : hasFocus() ? "focus" : "up";
  p.drawImage(0, 0, Picture(state));
}

}  // namespace songmanager::window
