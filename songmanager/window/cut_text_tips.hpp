#pragma once
// Tooltips for a list's cells whose text the view cuts: hovering such a cell shows its whole
// text; a cell that shows whole gets none.
#include <QObject>
#include <QTreeWidget>

namespace songmanager::window {

class CutTextTips final : public QObject {
 public:
  // Watches `view`'s viewport; owned by the view.
  explicit CutTextTips(QTreeWidget* view);
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTreeWidget* view_;
};

}  // namespace songmanager::window
