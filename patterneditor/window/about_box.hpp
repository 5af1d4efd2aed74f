#pragma once
// The about box: picture, program name, "Version" and the program file's version text.
#include <QDialog>
#include <QString>

namespace pattern::window {

class AboutBox final : public QDialog {
 public:
  AboutBox(QWidget* parent, const QString& version_text, int width, int height);
};

}  // namespace pattern::window
