#include "songmanager/window/about_box.hpp"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "platform/file_version.hpp"
#include "platform/folders.hpp"
#include "songmanager/window/bitmap_button.hpp"

namespace songmanager::window {

QString VersionText(const std::filesystem::path& file) {
  const auto version = platform::ReadFileVersion(file);
  return version ? QString::fromStdString(*version) : QString("---");
}

AboutBox::AboutBox(QWidget* parent, const std::filesystem::path& library_file)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("aboutBox");
  QFont font("Arial");
  font.setPointSize(12);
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
  resize(at(0, 0, 152, 90).size());

  program_ = VersionText(QApplication::applicationFilePath().toStdString());
  library_ = VersionText(library_file.empty() ? std::filesystem::path(ZOLSYNC_CARD_LIBRARY) : library_file);
  driver_ = VersionText(platform::WindowsFolder() / "system32" / "drivers" / "zoldock.sys");
  const struct {
    int id;
    QString text;
    Qt::Alignment align;
    QRect place;
  } texts[] = {
      {1058, "Zolaria", Qt::AlignLeft, at(40, 6, 66, 8)},          {1059, "Version", Qt::AlignLeft, at(40, 14, 28, 9)},
      {1048, program_, Qt::AlignHCenter, at(67, 14, 30, 9)},       {1062, "Link Module", Qt::AlignLeft, at(46, 44, 41, 8)},
      {1063, "Version", Qt::AlignLeft, at(96, 44, 29, 9)},         {1045, "zolcard.dll", Qt::AlignLeft, at(47, 52, 38, 9)},
      {1049, library_, Qt::AlignHCenter, at(88, 52, 38, 8)},       {1046, "zoldock.sys", Qt::AlignLeft, at(46, 60, 38, 9)},
      {1050, driver_, Qt::AlignHCenter, at(88, 61, 38, 9)},
  };
  for (const auto& t : texts) {
    auto* label = new QLabel(t.text, this);
    label->setObjectName(QString("static%1").arg(t.id));
    label->setAlignment(t.align | Qt::AlignVCenter);
    label->setGeometry(t.place.adjusted(0, 0, 20, 4));
  }
  auto* ok = new BitmapButton(1064, "OK", QSize(57, 20), this);
  ok->move(at(56, 76, 0, 0).topLeft());
  auto* end = new BitmapButton(1065, QString::fromUtf8("\u00D7"), QSize(17, 17), this, ButtonLook::kRound);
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
