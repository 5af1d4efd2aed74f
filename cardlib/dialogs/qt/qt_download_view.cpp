#include "cardlib/dialogs/qt/qt_download_view.hpp"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <algorithm>
#include <cmath>

namespace cardlib::qt {
namespace {

// The PC: a monitor on its stand.
void DrawPc(QPainter& p, const QRectF& r) {
  const QRectF screen(r.left() + r.width() * 0.1, r.top() + r.height() * 0.1, r.width() * 0.8, r.height() * 0.55);
  p.drawRect(screen);
  p.drawLine(QPointF(r.center().x(), screen.bottom()), QPointF(r.center().x(), r.bottom() - r.height() * 0.15));
  p.drawLine(QPointF(r.left() + r.width() * 0.25, r.bottom() - r.height() * 0.12),
             QPointF(r.right() - r.width() * 0.25, r.bottom() - r.height() * 0.12));
}

// The watch: a round face on its strap.
void DrawWatch(QPainter& p, const QRectF& r) {
  const double w = r.width() * 0.3;
  p.drawRect(QRectF(r.center().x() - w / 2, r.top(), w, r.height()));
  const double d = std::min(r.width(), r.height()) * 0.7;
  const QRectF face(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
  p.setBrush(Qt::black);
  p.drawEllipse(face);
  p.drawLine(face.center(), QPointF(face.center().x(), face.top() + d * 0.2));
  p.drawLine(face.center(), QPointF(face.right() - d * 0.25, face.center().y()));
}

}  // namespace

NotesAnimation::NotesAnimation(QWidget* parent) : QWidget(parent), timer_(new QTimer(this)) {
  timer_->setInterval(kFrameMs);
  QObject::connect(timer_, &QTimer::timeout, this, [this] {
    frame_ = (frame_ + 1) % kFrames;
    update();
  });
}

void NotesAnimation::Play() { timer_->start(); }
void NotesAnimation::Stop() { timer_->stop(); }
bool NotesAnimation::playing() const { return timer_->isActive(); }

void NotesAnimation::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  const double h = height(), w = width();
  for (int k = 0; k < 4; ++k) {
    const double t = std::fmod((frame_ + k * kFrames / 4.0) / kFrames, 1.0);
    const double x = w * 0.05 + t * w * 0.85;
    const double y = h * 0.6 - std::sin(t * 3.14159265358979) * h * 0.25;
    const double r = h * 0.14;
    p.drawEllipse(QPointF(x, y), r * 1.2, r);
    p.fillRect(QRectF(x + r, y - h * 0.45, std::max(1.0, h * 0.06), h * 0.45), Qt::white);
  }
}

QPixmap LibraryIcon(int resource, QSize size) {
  QPixmap pixmap(size);
  pixmap.fill(Qt::black);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, std::max(1.0, size.height() / 14.0)));
  const QRectF r(1, 1, size.width() - 2, size.height() - 2);
  if (resource == IDI_DOWNLOAD_LEFT) DrawPc(p, r);
  else DrawWatch(p, r);
  return pixmap;
}

QtDownloadView::QtDownloadView(QWidget* owner) : view_(owner) {}

void QtDownloadView::Open(platform::WindowHandle dialog, platform::WindowHandle parent, const DialogTemplate& t) {
  view_.Open(dialog, parent, t);
  animation_ = nullptr;
  for (const DialogControl& c : t.controls) {
    if (c.kind == DialogControlKind::Animation) {
      // Clip 222 is the download's own picture, in black and white, in the plain view's place.
      if (QWidget* plain = view_.control(c.id)) {
        plain->hide();
        animation_ = new NotesAnimation(view_.dialog());
        animation_->setGeometry(plain->geometry());
      }
    } else if (c.kind == DialogControlKind::Icon) {
      if (auto* icon = dynamic_cast<QLabel*>(view_.control(c.id))) icon->setPixmap(LibraryIcon(c.resource, icon->size()));
    } else if (c.kind == DialogControlKind::ProgressBar) {
      if (auto* bar = dynamic_cast<QProgressBar*>(view_.control(c.id))) {
        // White on black, whatever the style draws a bar with; empty until the first range.
        bar->setStyleSheet("QProgressBar { border: 1px solid white; background: black; }"
                           " QProgressBar::chunk { background: white; }");
        bar->setRange(0, 1);
        bar->setValue(0);
      }
    }
  }
}

void QtDownloadView::PlayAnimation(int control, int clip) {
  if (animation_ != nullptr && control == IDC_DOWNLOAD_ANIMATION) animation_->Play();
  else view_.PlayAnimation(control, clip);
}

void QtDownloadView::StopAnimation(int control) {
  if (animation_ != nullptr && control == IDC_DOWNLOAD_ANIMATION) animation_->Stop();
  else view_.StopAnimation(control);
}

void QtDownloadView::SetProgressRange(int control, uint32_t range) {
  if (auto* bar = dynamic_cast<QProgressBar*>(view_.control(control))) {
    // A range of 0 (a song under 8 KB) is an empty bar, not Qt's busy indicator.
    bar->setRange(0, std::max(1, static_cast<int>(range & 0xFFFFu)));
    bar->setValue(0);
  }
}

void QtDownloadView::SetProgressPosition(int control, uint32_t position) {
  if (auto* bar = dynamic_cast<QProgressBar*>(view_.control(control)))
    bar->setValue(std::min(static_cast<int>(std::min<uint32_t>(position, 0xFFFFu)), bar->maximum()));
}

void QtDownloadView::ShowFigures(const TransferFigures&) {}  // the bar and the text say it all

bool QtViewsAvailable() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

}  // namespace cardlib::qt
