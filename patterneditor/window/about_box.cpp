#include "patterneditor/window/about_box.hpp"

#include <QLabel>
#include <QPushButton>

#include "patterneditor/core/editor_messages.hpp"
#include "patterneditor/window/pictures.hpp"

namespace pattern::window {

AboutBox::AboutBox(QWidget* parent, const QString& version_text, int width, int height) : QDialog(parent) {
  setObjectName("aboutBox");
  setWindowTitle(kAboutCaption);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(width, height);
  auto* picture = new QLabel(this);
  picture->setObjectName("picture");
  picture->setPixmap(AboutPicture());
  picture->setGeometry(12, 12, kAboutPictureSize, kAboutPictureSize);
  const int text_left = 12 + kAboutPictureSize + 14;
  auto* name = new QLabel(kProgramName, this);
  name->setObjectName("name");
  name->setGeometry(text_left, 12, width - text_left - 12, 18);
  auto* label = new QLabel(kAboutVersionLabel, this);
  label->setObjectName("label");
  label->setGeometry(text_left, 32, 56, 18);
  auto* version = new QLabel(version_text, this);
  version->setObjectName("version");
  version->setGeometry(text_left + 58, 32, width - text_left - 70, 18);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("ok");
  ok->setDefault(true);
  ok->setGeometry(width - 84, height - 34, 72, 24);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace pattern::window
