#include "patterneditor/window/about_box.hpp"

#include <QLabel>
#include <QPushButton>

#include "patterneditor/core/editor_commands.hpp"
#include "patterneditor/core/editor_messages.hpp"
#include "patterneditor/window/pictures.hpp"

namespace pattern::window {

AboutBox::AboutBox(QWidget* parent, const QString& version_text, int width, int height) : QDialog(parent) {
  setObjectName("aboutBox");
  setWindowTitle(kAboutCaption);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(width, height);
  const AboutLayout parts = AboutBoxLayout(width, height);
  auto place = [](QWidget* w, const Rect& r) { w->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top); };
  auto* picture = new QLabel(this);
  picture->setObjectName("picture");
  picture->setPixmap(AboutPicture());
  place(picture, parts.picture);
  auto* name = new QLabel(kProgramName, this);
  name->setObjectName("name");
  place(name, parts.name);
  auto* label = new QLabel(kAboutVersionLabel, this);
  label->setObjectName("label");
  place(label, parts.label);
  auto* version = new QLabel(version_text, this);
  version->setObjectName("version");
  place(version, parts.version);
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("ok");
  ok->setDefault(true);
  place(ok, parts.ok);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

}  // namespace pattern::window
