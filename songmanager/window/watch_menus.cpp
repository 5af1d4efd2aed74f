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

void WatchMenus::FillSongMenu(QMenu& menu) {
  QAction* save = menu.addAction(kSaveToPcText);
  save->setObjectName("saveToPc");
  save->setEnabled(core_.CanReadSelectedSongs());
  QObject::connect(save, &QAction::triggered, owner_, [this] {
    if (const auto folder = choose_folder_()) core_.SaveSongsToPc(*folder);
  });
  QAction* verify = menu.addAction(kVerifyText);
  verify->setObjectName("verifySongs");
  verify->setEnabled(core_.connected() && core_.song_count() > 0);
  QObject::connect(verify, &QAction::triggered, owner_, [this] { core_.VerifySongsOnWatch(); });
  menu.addSeparator();
  QAction* rebuild = menu.addAction(kRebuildText);
  rebuild->setObjectName("rebuildRecord");
  rebuild->setEnabled(core_.CanRebuildRecord());
  QObject::connect(rebuild, &QAction::triggered, owner_, [this] { core_.RebuildRecordFromWatch(); });
}

void WatchMenus::FillTreeMenu(QMenu& menu, const TreeItem* item) {
  QAction* hold = menu.addAction(kHoldFolderText);
  hold->setObjectName("holdFolder");
  const bool folder = item != nullptr && item->record.kind == kFolderItem && !item->record.path.empty();
  hold->setEnabled(folder && core_.connected());
  if (!folder) return;
  const std::filesystem::path path = item->record.path;
  QObject::connect(hold, &QAction::triggered, owner_, [this, path] { core_.MakeWatchHoldFolder(path); });
}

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
