#include "songmanager/window/about_box.hpp"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "songmanager/window/bitmap_button.hpp"

namespace songmanager::window {

QString VersionText(const std::filesystem::path& file) { return QString::fromStdString(songmanager::VersionText(file)); }

AboutBox::AboutBox(QWidget* parent, const std::filesystem::path& library_file)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("aboutBox");
  QFont font(kAboutFont);
  font.setPointSize(kAboutPointSize);
  setFont(font);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::black);
  pal.setColor(QPalette::WindowText, QColor(0, 255, 0));
  setPalette(pal);
  setAutoFillBackground(true);
  const QFontMetrics m(font);
  const int bx = (m.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 26 + 1) / 2;
  const int by = m.height();
  const auto at = [&](int x, int y, int w, int h) { return QRect(x * bx / 4, y * by / 8, w * bx / 4, h * by / 8); };
  resize(at(0, 0, kAboutWidth, kAboutHeight).size());

  const AboutVersions versions = ReadAboutVersions(
      {QApplication::applicationFilePath().toStdString(),
       library_file.empty() ? std::filesystem::path(ZOLSYNC_CARD_LIBRARY) : library_file, DockDriverFile()});
  program_ = QString::fromStdString(versions.program);
  library_ = QString::fromStdString(versions.library);
  driver_ = QString::fromStdString(versions.driver);
  for (const AboutText& t : AboutTexts(versions)) {
    auto* label = new QLabel(QString::fromStdString(t.text), this);
    label->setObjectName(QString("static%1").arg(t.id));
    label->setAlignment((t.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    label->setGeometry(at(t.x, t.y, t.width, t.height).adjusted(0, 0, 20, 4));
  }
  auto* ok = new BitmapButton(kAboutOkButton, "OK", QSize(57, 20), this);
  ok->move(at(56, 76, 0, 0).topLeft());
  auto* end = new BitmapButton(kAboutEndButton, QString::fromUtf8("\u00D7"), QSize(17, 17), this, ButtonLook::kRound);
  end->setObjectName("END");
  end->move(width() - 20, 3);
  connect(ok, &QAbstractButton::clicked, this, &QDialog::accept);
  connect(end, &QAbstractButton::clicked, this, &QDialog::accept);
}

void AboutBox::mousePressEvent(QMouseEvent* event) {
  drag_from_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void AboutBox::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - drag_from_);
}

}  // namespace songmanager::window
