#include "songmanager/window/watch_menus.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include "songmanager/window/main_window.hpp"

namespace songmanager::window {

QString StartFolder() {
  const QString music = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
  if (!music.isEmpty() && QDir(music).exists()) return music;
  return QDir::homePath();
}

WatchMenus::WatchMenus(QWidget* owner, SongManager& core) : owner_(owner), core_(core) {
  choose_folder_ = [this]() -> std::optional<std::filesystem::path> {
    const QString folder = QFileDialog::getExistingDirectory(owner_, kSaveToPcText, StartFolder(),
                                                             QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
    if (folder.isEmpty()) return std::nullopt;
    return std::filesystem::path(folder.toLocal8Bit().toStdString());
  };
}

namespace {

const char* EntryName(WatchMenuCommand command) {
  switch (command) {
    case kSaveToPcCommand: return "saveToPc";
    case kVerifyCommand: return "verifySongs";
    case kRebuildCommand: return "rebuildRecord";
    case kHoldFolderCommand: return "holdFolder";
  }
  return "";
}

}  // namespace

void WatchMenus::Fill(QMenu& menu, const std::vector<WatchMenuEntry>& entries, const TreeItem* item) {
  for (const WatchMenuEntry& e : entries) {
    if (e.separator_before) menu.addSeparator();
    QAction* action = menu.addAction(e.text);
    action->setObjectName(EntryName(e.command));
    action->setEnabled(e.enabled);
    const WatchMenuCommand command = e.command;
    // The item is looked up again when chosen: the tree may have changed while the menu was open.
    const TreeItemId id = item != nullptr ? item->id : 0;
    QObject::connect(action, &QAction::triggered, owner_, [this, command, id] {
      RunWatchMenuCommand(core_, command, id != 0 ? core_.tree().item(id) : nullptr, choose_folder_);
    });
  }
}

void WatchMenus::FillSongMenu(QMenu& menu) { Fill(menu, SongMenuEntries(core_), nullptr); }

void WatchMenus::FillTreeMenu(QMenu& menu, const TreeItem* item) { Fill(menu, TreeMenuEntries(core_, item), item); }

void WatchMenus::ShowSongMenu(const QPoint& global) {
  QMenu menu(owner_);
  FillSongMenu(menu);
  menu.exec(global);
}

void WatchMenus::ShowTreeMenu(const QPoint& global, const TreeItem* item) {
  QMenu menu(owner_);
  FillTreeMenu(menu, item);
  menu.exec(global);
}

bool WatchMenus::Progress(const std::string& label, uint64_t done, uint64_t total) {
  if (progress_ == nullptr) {
    progress_ = new QProgressDialog(owner_);
    progress_->setObjectName("watchProgress");
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setMinimumDuration(300);
    progress_->setRange(0, 1000);
    progress_->setValue(0);
  }
  progress_->setLabelText(QString::fromLocal8Bit(label.c_str()));
  progress_->setValue(total == 0 ? 1000 : static_cast<int>(done * 1000 / total));
  QApplication::processEvents();
  return !progress_->wasCanceled();
}

void WatchMenus::ProgressFinished() {
  if (progress_ != nullptr) progress_->deleteLater();
  progress_ = nullptr;
}

}  // namespace songmanager::window

namespace songmanager::window {

// The right button still changes no selection in the song list; it only opens the menu.
void MainWindow::InstallWatchMenus() {
  menus_ = std::make_unique<WatchMenus>(this, *core_);
  songs_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(songs_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { menus_->ShowSongMenu(songs_->viewport()->mapToGlobal(at)); });
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QTreeWidgetItem* item = tree_->itemAt(at);
    const songmanager::TreeItem* t = item != nullptr ? core_->tree().item(TreeItems::Id(item)) : nullptr;
    menus_->ShowTreeMenu(tree_->viewport()->mapToGlobal(at), t);
  });
}

}  // namespace songmanager::window
