#pragma once
// The platform's ports shown with Qt: message boxes, open and save file dialogs, the wait cursor.
// All of them run on the GUI thread, except the wait cursor, which any thread may change.
#include <QStringList>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_box.hpp"
#include "platform/wait_cursor.hpp"

namespace platform::qt {

// A box over `parent`, or when it is null over the active modal view or window of the moment.
class QtMessageBox final : public MessageBoxPort {
 public:
  explicit QtMessageBox(QWidget* parent = nullptr) : parent_(parent) {}
  MessageAnswer Show(const MessageBoxRequest& request) override;

 private:
  QWidget* parent_;
};

struct FileDialogOptions {
  bool save = false;
  std::string filter;             // "Description|pattern|Description|pattern||"
  std::string default_extension;  // without the dot; empty for none
  std::filesystem::path start_folder;
};

// Qt's own (not the desktop's) file dialog, with the given folders in its sidebar.
class QtFileDialogs {
 public:
  explicit QtFileDialogs(QWidget* parent, std::vector<std::filesystem::path> sidebar = {})
      : parent_(parent), sidebar_(std::move(sidebar)) {}
  // The full path chosen; nothing when the user cancels.
  std::optional<std::filesystem::path> Choose(const FileDialogOptions& options);

 private:
  QWidget* parent_;
  std::vector<std::filesystem::path> sidebar_;
};

// "Desc|pattern|Desc|pattern||" as Qt's name filters.
QStringList NameFilters(const std::string& filter);

// Qt's override cursor: the wait cursor over the application's own cursor while a scope runs,
// and the application's cursor back after the last one. A change from another thread reaches
// the GUI thread in order, without waiting for it.
class QtWaitCursor final : public CursorPort {
 public:
  QtWaitCursor();
  ~QtWaitCursor() override;
  void ShowWaitCursor(bool shown) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::qt
