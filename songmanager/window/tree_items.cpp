#include "songmanager/window/tree_items.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <algorithm>

namespace songmanager::window {
namespace {

// A batch gives the event loop back after this long, whatever its count.
constexpr qint64 kBatchNs = 8'000'000;

QIcon Standard(QStyle::StandardPixmap which) { return QApplication::style()->standardIcon(which); }

// An MP3 file: the file image with a note on it, so songs stand out from other files.
QIcon Mp3Icon() {
  QPixmap pixmap = Standard(QStyle::SP_FileIcon).pixmap(16, 16);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 140, 60));
  p.drawEllipse(QRectF(4, 10, 5, 4));
  p.drawRect(QRectF(7.5, 3, 1.5, 9));
  p.drawRect(QRectF(7.5, 3, 4, 1.5));
  return QIcon(pixmap);
}

// A folder shows open while it is the selection.
QIcon FolderIcon() {
  QIcon icon;
  icon.addPixmap(Standard(QStyle::SP_DirClosedIcon).pixmap(16, 16), QIcon::Normal);
  icon.addPixmap(Standard(QStyle::SP_DirOpenIcon).pixmap(16, 16), QIcon::Selected);
  return icon;
}

}  // namespace

TreeItems::TreeItems(QTreeWidget* tree, const FolderTree& core, Refresh refresh)
    : QObject(tree), tree_(tree), core_(core), refresh_(std::move(refresh)) {
  // Made once: every item shares them.
  icons_[kImageComputer] = Standard(QStyle::SP_ComputerIcon);
  icons_[kImageFixedDrive] = icons_[kImageUnused] = Standard(QStyle::SP_DriveHDIcon);
  icons_[kImageNetworkDrive] = Standard(QStyle::SP_DriveNetIcon);
  icons_[kImageRamDisk] = Standard(QStyle::SP_DriveHDIcon);
  icons_[kImageRemovableDrive] = Standard(QStyle::SP_DriveFDIcon);
  icons_[kImageCdRom] = Standard(QStyle::SP_DriveCDIcon);
  icons_[kImageMp3File] = Mp3Icon();
  icons_[kImageFolder] = icons_[kImageFolderSelected] = FolderIcon();
  icons_[kImageOtherFile] = Standard(QStyle::SP_FileIcon);
  // Rows of one height let the view place a large folder's rows without asking each.
  tree_->setUniformRowHeights(true);
  tree_->header()->setStretchLastSection(false);
  connect(tree_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { FitColumn(); });
  connect(tree_, &QTreeWidget::itemExpanded, this, [this] { FitColumn(); });
  tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  viewport_ = tree_->viewport();
  viewport_->installEventFilter(this);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) { FolderChanged(path); });
}

QTreeWidgetItem* TreeItems::Make(TreeItemId id) {
  const songmanager::TreeItem* t = core_.item(id);
  auto* item = new QTreeWidgetItem();
  item->setText(0, QString::fromLocal8Bit(t->text.data(), static_cast<qsizetype>(t->text.size())));
  item->setData(0, kIdRole, id);
  item->setIcon(0, icons_[static_cast<size_t>(t->image)]);
  items_[id] = item;
  return item;
}

// The column as wide as the widest name shown so far, and never narrower than the view: a deep
// name can be scrolled to instead of being cut. Only the rows in view are measured, after the
// turn that changed them, so a folder of any size costs a screenful.
void TreeItems::FitColumn() {
  if (fit_scheduled_) return;
  fit_scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    fit_scheduled_ = false;
    const QFontMetrics metrics = tree_->fontMetrics();
    const int icon = tree_->iconSize().width() > 0 ? tree_->iconSize().width() : 16;
    for (QTreeWidgetItem* item = tree_->itemAt(0, 0); item != nullptr; item = tree_->itemBelow(item)) {
      const QRect row = tree_->visualItemRect(item);
      if (row.top() > tree_->viewport()->height()) break;
      int depth = 1;
      for (const QTreeWidgetItem* up = item->parent(); up != nullptr; up = up->parent()) ++depth;
      // The icon, its gap and the text margins besides the name, as the view draws a row.
      widest_ = std::max(widest_, depth * tree_->indentation() + icon + 24 + metrics.horizontalAdvance(item->text(0)));
    }
    const int width = std::max(widest_, tree_->viewport()->width());
    if (tree_->columnWidth(0) != width) tree_->setColumnWidth(0, width);
  });
}

QTreeWidgetItem* TreeItems::Find(TreeItemId id) const {
  const auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

void TreeItems::AddChildren(QTreeWidgetItem* parent) {
  const TreeItemId id = Id(parent);
  if (parent->childCount() != 0 || core_.item(id) == nullptr) return;
  for (const Pending& p : pending_)
    if (p.parent == id) return;
  Pending pending{id, 0};
  if (!AddBatch(pending)) {
    pending_.push_back(pending);
    ScheduleBatches();
  }
}

// Adds the next children of a folder; true once all are in.
bool TreeItems::AddBatch(Pending& pending) {
  const songmanager::TreeItem* t = core_.item(pending.parent);
  QTreeWidgetItem* parent = Find(pending.parent);
  if (t == nullptr || parent == nullptr) return true;
  QElapsedTimer clock;
  clock.start();
  QList<QTreeWidgetItem*> children;
  const size_t total = t->children.size();
  while (pending.next < total) {
    const size_t end = std::min(total, pending.next + kBatch);
    for (; pending.next < end; ++pending.next) children.push_back(Make(t->children[pending.next]));
    // A closed folder holds its first batch only: the view lays out every child of a folder that
    // opens at once, but rows added to an open folder a batch at a time.
    if (clock.nsecsElapsed() > kBatchNs || !parent->isExpanded()) break;
  }
  parent->addChildren(children);
  if (parent->isExpanded()) FitColumn();
  // An open folder's new children get their look-ahead as they come.
  if (parent->isExpanded())
    for (QTreeWidgetItem* child : children) AddChildren(child);
  return pending.next >= total;
}

// The pending folder that is open, first come first served; the closed ones wait to be opened.
std::deque<TreeItems::Pending>::iterator TreeItems::NextOpen() {
  return std::find_if(pending_.begin(), pending_.end(), [this](const Pending& p) {
    const QTreeWidgetItem* item = Find(p.parent);
    return item == nullptr || item->isExpanded();
  });
}

void TreeItems::ScheduleBatches() {
  if (scheduled_ || NextOpen() == pending_.end()) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    scheduled_ = false;
    const auto next = NextOpen();
    if (next == pending_.end()) return;
    if (AddBatch(*next)) pending_.erase(next);
    ScheduleBatches();
  });
}

void TreeItems::Fill() {
  tree_->setUpdatesEnabled(false);
  tree_->clear();
  items_.clear();
  pending_.clear();
  widest_ = 0;
  if (!watcher_.directories().isEmpty()) watcher_.removePaths(watcher_.directories());
  watched_.clear();
  const TreeItemId root = core_.root();
  if (root != 0) {
    QTreeWidgetItem* r = Make(root);
    tree_->addTopLevelItem(r);
    AddChildren(r);
    for (int i = 0; i < r->childCount(); ++i) {
      AddChildren(r->child(i));
      Watch(Id(r->child(i)));
    }
    r->setExpanded(true);
  }
  tree_->setUpdatesEnabled(true);
}

void TreeItems::Opened(QTreeWidgetItem* item) {
  Watch(Id(item));
  ScheduleBatches();
  for (int i = 0; i < item->childCount(); ++i) AddChildren(item->child(i));
  // A folder whose own items are still coming gets its look-ahead as they come: its children
  // are files mostly, and a folder among them is listed when it opens.
}

void TreeItems::DropGone() {
  std::vector<TreeItemId> gone;
  for (const auto& [id, item] : items_)
    if (core_.item(id) == nullptr) gone.push_back(id);
  for (const TreeItemId id : gone) {
    const auto it = items_.find(id);
    if (it == items_.end()) continue;  // went with its parent
    QTreeWidgetItem* item = it->second;
    std::vector<QTreeWidgetItem*> below{item};
    while (!below.empty()) {
      QTreeWidgetItem* b = below.back();
      below.pop_back();
      items_.erase(Id(b));
      for (int i = 0; i < b->childCount(); ++i) below.push_back(b->child(i));
    }
    delete item;
  }
}

void TreeItems::Watch(TreeItemId id) {
  const songmanager::TreeItem* t = core_.item(id);
  if (t == nullptr || t->record.kind != kFolderItem || t->record.path.empty()) return;
  if (!watched_.emplace(t->record.path, id).second) return;
  watcher_.addPath(QString::fromLocal8Bit(t->record.path.c_str()));
}

void TreeItems::FolderChanged(const QString& path) {
  const auto it = watched_.find(path.toLocal8Bit().toStdString());
  if (it == watched_.end()) return;
  const TreeItemId id = it->second;
  if (core_.item(id) == nullptr) {
    watched_.erase(it);
    watcher_.removePath(path);
    return;
  }
  if (refresh_(id)) Follow(id);
}

// The items of a folder brought in line with the core's children after a refresh: the gone
// ones dropped, the new ones made in their places, the rest (and whether they are open) kept.
void TreeItems::Follow(TreeItemId folder) {
  QTreeWidgetItem* parent = Find(folder);
  if (parent == nullptr) return;
  for (const Pending& p : pending_)
    if (p.parent == folder) return;  // its batches take the new list as they come
  DropGone();
  const songmanager::TreeItem* t = core_.item(folder);
  if (t == nullptr || parent->childCount() == 0) return;
  for (size_t i = 0; i < t->children.size(); ++i) {
    const int row = static_cast<int>(i);
    QTreeWidgetItem* there = row < parent->childCount() ? parent->child(row) : nullptr;
    if (there == nullptr || Id(there) != t->children[i]) parent->insertChild(row, Make(t->children[i]));
  }
}

bool TreeItems::eventFilter(QObject* watched, QEvent* event) {
  // The viewport's events come while the tree is taken down too: nothing of the tree is asked
  // before the event is known to be one of ours.
  if (watched != viewport_ || (event->type() != QEvent::Resize && event->type() != QEvent::ToolTip)) return false;
  if (event->type() == QEvent::Resize) {
    FitColumn();
    return false;
  }
  const auto* help = static_cast<QHelpEvent*>(event);
  QTreeWidgetItem* item = tree_->itemAt(help->pos());
  if (item == nullptr) {
    QToolTip::hideText();
    return true;
  }
  // Only a name the view cuts gets its whole text (and where it is) as a tooltip.
  const QRect cell = tree_->visualItemRect(item);
  const int icon = tree_->iconSize().width() > 0 ? tree_->iconSize().width() : 16;
  const int needed = tree_->fontMetrics().horizontalAdvance(item->text(0)) + icon + 10;
  const int visible = std::min(cell.right(), tree_->viewport()->width()) - cell.left();
  if (needed <= visible) {
    QToolTip::hideText();
    return true;
  }
  const songmanager::TreeItem* t = core_.item(Id(item));
  const QString where = t != nullptr && !t->record.path.empty() ? "\n" + QString::fromLocal8Bit(t->record.path.c_str())
                                                                : QString();
  QToolTip::showText(help->globalPos(), item->text(0).trimmed() + where, tree_->viewport());
  return true;
}

}  // namespace songmanager::window
