#pragma once
// The editor core's message boxes and file dialogs, shown with Qt.
#include <QWidget>
#include <vector>

#include "patterneditor/core/editor_ports.hpp"
#include "platform/message_box.hpp"

namespace pattern::window {

class QtMessageBox final : public platform::MessageBoxPort {
 public:
  explicit QtMessageBox(QWidget* parent) : parent_(parent) {}
  platform::MessageAnswer Show(const platform::MessageBoxRequest& request) override;

 private:
  QWidget* parent_;
};

class QtFileDialogs final : public FileDialogPort {
 public:
  QtFileDialogs(QWidget* parent, std::vector<std::filesystem::path> sidebar)
      : parent_(parent), sidebar_(std::move(sidebar)) {}
  std::optional<FileChoice> Choose(const FileDialogRequest& request) override;

 private:
  QWidget* parent_;
  std::vector<std::filesystem::path> sidebar_;
};

// "Desc|pattern|Desc|pattern||" as Qt's name filters.
QStringList NameFilters(const std::string& filter);

}  // namespace pattern::window
