/*
 * Builds a Qt dialog from a DialogTemplate: dialog units are turned into pixels, one widget is
 * made per control, and push buttons are tied to the dialog's window handle. Later calls find
 * their widget by control id and do nothing when the id is unknown or of another kind. The
 * animation is drawn from a frame counter that a timer advances. Opening and destroying the view
 * both go through Close, which fixes the order of teardown.
 */
#include "cardlib/dialogs/qt/qt_dialog_view.hpp"

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QFontMetrics>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>

namespace cardlib::qt {
namespace {

// Takes red from the high byte, so 0x102030 gives 16, 32, 48.
QColor Rgb(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

void Colour(QWidget* widget, const DialogTemplate& t) {
  QPalette palette = widget->palette();
  for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) palette.setColor(role, Rgb(t.background_rgb));
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(role, Rgb(t.text_rgb));
  widget->setPalette(palette);
  // A child widget need not paint its own background; this makes it fill itself with the palette's
  // colour.
  widget->setAutoFillBackground(true);
}

}  // namespace

QRect DialogUnitsToPixels(const QFont& font, int x, int y, int width, int height) {
  const QFontMetrics metrics(font);
  // The average width of the 52 letters, rounded, as dialog units are measured.
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // Halves the average over 26 letter pairs with rounding: letters 350 wide give 350 / 26 = 13,
  // then (13 + 1) / 2 = 7.
  const int base_x = (letters / 26 + 1) / 2;
  const int base_y = metrics.height();
  // A horizontal unit is a quarter of base_x and a vertical one an eighth of base_y, rounded to
  // the nearest pixel. With a base of 7 by 16, a size of 191 by 63 becomes 334 by 126.
  auto scale = [](int v, int base, int units) { return (v * base + units / 2) / units; };
  return QRect(scale(x, base_x, 4), scale(y, base_y, 8), scale(width, base_x, 4), scale(height, base_y, 8));
}

AnimationWidget::AnimationWidget(QWidget* parent) : QWidget(parent) {
  timer_.setInterval(kFrameMs);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    // Wraps to 0 after the last frame, so the clip loops until Stop.
    frame_ = (frame_ + 1) % kFrames;
    update();
  });
}

void AnimationWidget::Play() {
  frame_ = 0;
  timer_.start();
  update();
}

// Leaves frame_ alone, so the picture rests where it was; Play starts again from frame 0.
void AnimationWidget::Stop() { timer_.stop(); }

void AnimationWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = rect();
  // Computer, watch and dots are sized from the height; extra width just lengthens the way between
  // them.
  const qreal h = r.height();
  const QColor ink = palette().color(QPalette::WindowText);
  const QColor accent(0x39, 0xB5, 0xE8);
  p.setPen(QPen(ink, 1.2));
  p.setBrush(Qt::NoBrush);
  // The computer at the left: a screen on a foot.
  const QRectF screen(2, h * 0.12, h * 0.9, h * 0.6);
  p.drawRoundedRect(screen, 1.5, 1.5);
  p.drawLine(QPointF(screen.center().x(), screen.bottom()), QPointF(screen.center().x(), h * 0.88));
  p.drawLine(QPointF(screen.left() + 2, h * 0.88), QPointF(screen.right() - 2, h * 0.88));
  // The watch at the right: a round face on a strap, its hand turning with the frames.
  const qreal radius = h * 0.34;
  const QPointF face(r.right() - radius - 4, h / 2);
  // The strap goes straight through the centre and is drawn first, so that the face, filled with
  // the background colour, covers its middle.
  p.drawLine(QPointF(face.x(), 0), QPointF(face.x(), h));
  p.setBrush(palette().color(QPalette::Window));
  p.drawEllipse(face, radius, radius);
  // Frame 0 points the hand up and a quarter of the frames points it right; the cosine is negated
  // because y grows downwards.
  const qreal angle = 2 * 3.14159265358979 * frame_ / kFrames;
  p.drawLine(face, face + QPointF(radius * 0.75 * std::sin(angle), -radius * 0.75 * std::cos(angle)));
  // Dots running from the computer to the watch, the lit one moving on.
  const qreal from = screen.right() + 6, to = face.x() - radius - 6;
  const int dots = 8;
  p.setPen(Qt::NoPen);
  for (int i = 0; i < dots; ++i) {
    // Dividing by dots - 1 puts the first dot at from and the last at to.
    const qreal x = from + (to - from) * i / (dots - 1);
    // Maps the frames evenly onto dots 0 to 7; halfway through the clip, dot 4 is lit.
    const bool lit = i == frame_ * dots / kFrames;
    p.setBrush(lit ? accent : ink.darker(250));
    p.drawEllipse(QPointF(x, h / 2), lit ? h * 0.12 : h * 0.08, lit ? h * 0.12 : h * 0.08);
  }
}

QtDialogView::QtDialogView(QWidget* owner) : owner_(owner) {}

QtDialogView::~QtDialogView() { Close(); }

void QtDialogView::Open(platform::WindowHandle dialog, platform::WindowHandle, const DialogTemplate& t) {
  // Lets one view be opened again without keeping the previous dialog's widgets or binding.
  Close();
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  // Without a system menu the title bar gets no close button, as in the connection dialog.
  if (t.system_menu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  dialog_ = std::make_unique<QDialog>(owner_, flags);
  const QFont font(QString::fromStdString(t.font), t.point_size);
  dialog_->setFont(font);
  dialog_->setWindowTitle(QString::fromStdString(t.caption));
  dialog_->setFixedSize(DialogUnitsToPixels(font, 0, 0, t.width, t.height).size());
  Colour(dialog_.get(), t);
  // The widgets are children of dialog_, which deletes them; controls_ keeps plain pointers for
  // lookup.
  for (const DialogControl& c : t.controls) {
    QWidget* widget = nullptr;
    switch (c.kind) {
      case DialogControlKind::Animation:
        widget = new AnimationWidget(dialog_.get());
        break;
      case DialogControlKind::StaticText: {
        auto* label = new QLabel(QString::fromStdString(c.text), dialog_.get());
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setWordWrap(false);
        widget = label;
        break;
      }
      case DialogControlKind::ProgressBar:
        widget = new QProgressBar(dialog_.get());
        static_cast<QProgressBar*>(widget)->setTextVisible(false);
        break;
      case DialogControlKind::PushButton:
        widget = new QPushButton(QString::fromStdString(c.text), dialog_.get());
        break;
      case DialogControlKind::Icon:
        widget = new QLabel(dialog_.get());
        break;
    }
    Colour(widget, t);
    widget->setGeometry(DialogUnitsToPixels(font, c.x, c.y, c.width, c.height));
    controls_[c.id] = widget;
  }
  FitTexts(t);
  binding_ = std::make_unique<platform::qt::DialogBinding>(dialog, dialog_.get());
  for (const DialogControl& c : t.controls)
    if (c.kind == DialogControlKind::PushButton)
      binding_->ForwardButton(static_cast<QPushButton*>(controls_[c.id]), static_cast<uint32_t>(c.id));
}

// Where Arial is missing its stand-in can be wider: a text that would be cut widens its control
// and the dialog by as much, and the other controls move by half of it, so nothing is hidden and
// the rest stays centred.
void QtDialogView::FitTexts(const DialogTemplate& t) {
  int extra = 0;
  for (const DialogControl& c : t.controls) {
    if (c.kind != DialogControlKind::StaticText) continue;
    QWidget* label = controls_[c.id];
    // Measures the template's text, so a label that starts empty asks for no extra width, and text
    // set later does not change the layout. A label 167 pixels wide whose text needs 180 gives
    // extra 13: dialog and labels grow by 13 and the others move by 6.
    extra = std::max(extra, label->fontMetrics().horizontalAdvance(QString::fromStdString(c.text)) - label->width());
  }
  if (extra <= 0) return;
  dialog_->setFixedSize(dialog_->width() + extra, dialog_->height());
  for (const DialogControl& c : t.controls) {
    QWidget* widget = controls_[c.id];
    if (c.kind == DialogControlKind::StaticText)
      widget->resize(widget->width() + extra, widget->height());
    else
      widget->move(widget->x() + extra / 2, widget->y());
  }
}

QWidget* QtDialogView::control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void QtDialogView::PlayAnimation(int control_id, int) {
  // The clip number is ignored, since AnimationWidget draws the same picture for any clip.
  if (auto* animation = dynamic_cast<AnimationWidget*>(control(control_id))) animation->Play();
}

void QtDialogView::StopAnimation(int control_id) {
  if (auto* animation = dynamic_cast<AnimationWidget*>(control(control_id))) animation->Stop();
}

void QtDialogView::SetText(int control_id, const std::string& text) {
  if (auto* label = dynamic_cast<QLabel*>(control(control_id))) label->setText(QString::fromStdString(text));
}

void QtDialogView::Close() {
  // The binding goes first because it was made on the dialog, then the pointers to its children,
  // then the dialog with those children. A repeated call finds everything empty and does nothing.
  binding_.reset();
  controls_.clear();
  dialog_.reset();
}

DialogViewFactory QtDialogViews(QWidget* owner) {
  // Captures the plain pointer, so the owner must outlive the factory's use and the views it
  // makes.
  return [owner]() -> std::unique_ptr<DialogView> { return std::make_unique<QtDialogView>(owner); };
}

}  // namespace cardlib::qt
