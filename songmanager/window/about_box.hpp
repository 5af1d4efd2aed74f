#pragma once
// The about box: the program's, the card library's and the dock driver's version texts ("---"
// where a version cannot be read). Dragged by its background; OK and END close it.
#include <QDialog>
#include <QString>
#include <filesystem>

#include "songmanager/settings/about_box_model.hpp"

namespace songmanager::window {

// The "FileVersion" text of a file, or "---".
QString VersionText(const std::filesystem::path& file);

class AboutBox final : public QDialog {
 public:
  // `library_file`: the card library as loaded; empty: the installed one.
  explicit AboutBox(QWidget* parent, const std::filesystem::path& library_file = {});
  QString program_version() const { return program_; }
  QString library_version() const { return library_; }
  QString driver_version() const { return driver_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  QString program_, library_, driver_;
  QPoint drag_from_;
};

}  // namespace songmanager::window
