#pragma once
// The Qt items of the core's folder tree: made on demand one level ahead of what is open, with
// their images made once, a large folder's items added a batch per turn of the event loop so the
// window keeps answering, cut names shown whole in a tooltip, and the open folders watched so
// that files that appear or go show at once.
#include <QFileSystemWatcher>
#include <QIcon>
#include <QObject>
#include <QTreeWidget>
#include <array>
#include <deque>
#include <functional>
#include <unordered_map>

#include "songmanager/folders/folder_tree.hpp"

namespace songmanager::window {

class TreeItems final : public QObject {
 public:
  // `refresh` re-lists one folder in the core (the watch saw it change); the items follow.
  using Refresh = std::function<bool(TreeItemId)>;
  TreeItems(QTreeWidget* tree, const FolderTree& core, Refresh refresh);

  static constexpr int kIdRole = Qt::UserRole + 1;
  static TreeItemId Id(const QTreeWidgetItem* item) { return item->data(0, kIdRole).toUInt(); }
  // A folder's children beyond this many are added over later turns of the event loop.
  static constexpr int kBatch = 500;

  // The whole tree again: the root, its drives and their first level, the root open.
  void Fill();
  // After an item opened: the items of its children's children (one level ahead).
  void Opened(QTreeWidgetItem* item);
  // Items whose core items are gone.
  void DropGone();
  QTreeWidgetItem* Find(TreeItemId id) const;
  // Whether an open folder's items are still being added.
  bool busy() { return NextOpen() != pending_.end(); }
  const QIcon& icon(int image) const { return icons_[static_cast<size_t>(image)]; }
  const QFileSystemWatcher& watcher() const { return watcher_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Pending {
    TreeItemId parent;
    size_t next;
  };
  QTreeWidgetItem* Make(TreeItemId id);
  void AddChildren(QTreeWidgetItem* parent);
  bool AddBatch(Pending& pending);
  void ScheduleBatches();
  std::deque<Pending>::iterator NextOpen();
  void Watch(TreeItemId id);
  void FitColumn();
  void FolderChanged(const QString& path);
  void Follow(TreeItemId folder);

  QTreeWidget* tree_;
  QObject* viewport_ = nullptr;
  const FolderTree& core_;
  Refresh refresh_;
  std::array<QIcon, kTreeImageCount> icons_;
  std::unordered_map<TreeItemId, QTreeWidgetItem*> items_;
  std::deque<Pending> pending_;
  bool scheduled_ = false;
  int widest_ = 0;
  bool fit_scheduled_ = false;
  QFileSystemWatcher watcher_;
  std::unordered_map<std::string, TreeItemId> watched_;
};

}  // namespace songmanager::window
