#include "songmanager/window/cut_text_tips.hpp"

#include <QHelpEvent>
#include <QToolTip>
#include <algorithm>

namespace songmanager::window {

CutTextTips::CutTextTips(QTreeWidget* view) : QObject(view), view_(view) { view->viewport()->installEventFilter(this); }

bool CutTextTips::eventFilter(QObject* watched, QEvent* event) {
  // The kind first: while the view is taken down its viewport still has events, and the view
  // may no longer be asked anything.
  if (event->type() != QEvent::ToolTip || watched != view_->viewport()) return false;
  const auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = view_->indexAt(help->pos());
  const QString text = index.isValid() ? index.data(Qt::DisplayRole).toString() : QString();
  if (text.isEmpty()) {
    QToolTip::hideText();
    return true;
  }
  // The delegate's own size for the cell against what of it is on screen, so the margins and
  // the font are the ones the view paints with.
  const QRect cell = view_->visualRect(index);
  const int visible = std::min(cell.right() + 1, view_->viewport()->width()) - std::max(cell.left(), 0);
  if (view_->sizeHintForIndex(index).width() <= visible) {
    QToolTip::hideText();
    return true;
  }
  QToolTip::showText(help->globalPos(), text.trimmed(), view_->viewport());
  return true;
}

}  // namespace songmanager::window
