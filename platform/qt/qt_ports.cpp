#include "platform/qt/qt_ports.hpp"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>
#include <QThread>
#include <QUrl>
#include <atomic>

namespace platform::qt {

namespace {

QMessageBox::StandardButtons ButtonsOf(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::Ok: return QMessageBox::Ok;
    case MessageButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MessageButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    case MessageButtons::YesOtherNo: return QMessageBox::Yes | QMessageBox::No;  // the third is labelled, below
  }
  return QMessageBox::Ok;
}

QStyle::StandardPixmap PixmapOf(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Warning: return QStyle::SP_MessageBoxWarning;
    case MessageIcon::Error: return QStyle::SP_MessageBoxCritical;
    case MessageIcon::Question: return QStyle::SP_MessageBoxQuestion;
    case MessageIcon::Information:
    case MessageIcon::None: break;
  }
  return QStyle::SP_MessageBoxInformation;
}

// A text of many lines (a folder's songs, a report per song): its first line above a list that
// scrolls, its last line below, so the box fits on the screen with its title and buttons.
int LongBox(QWidget* parent, const MessageBoxRequest& request, const QStringList& lines) {
  QDialog box(parent);
  box.setObjectName("longMessageBox");
  box.setWindowTitle(QString::fromStdString(request.caption));
  auto* layout = new QVBoxLayout(&box);
  auto* top = new QHBoxLayout;
  if (request.icon != MessageIcon::None) {
    auto* icon = new QLabel(&box);
    icon->setPixmap(box.style()->standardIcon(PixmapOf(request.icon)).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    top->addWidget(icon);
  }
  auto* head = new QLabel(lines.front(), &box);
  head->setWordWrap(true);
  top->addWidget(head, 1);
  layout->addLayout(top);
  auto* list = new QListWidget(&box);
  list->setObjectName("messageLines");
  for (qsizetype i = 1; i + 1 < lines.size(); ++i) list->addItem(lines[i]);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  layout->addWidget(list, 1);
  auto* tail = new QLabel(lines.back(), &box);
  tail->setWordWrap(true);
  layout->addWidget(tail);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::StandardButtons(static_cast<int>(ButtonsOf(request.buttons))), &box);
  layout->addWidget(buttons);
  int answer = QMessageBox::NoButton;
  QObject::connect(buttons, &QDialogButtonBox::clicked, &box, [&](QAbstractButton* b) {
    answer = static_cast<int>(buttons->standardButton(b));
    box.accept();
  });
  const QRect screen = (parent != nullptr && parent->screen() != nullptr ? parent->screen() : QGuiApplication::primaryScreen())
                           ->availableGeometry();
  box.resize(std::min(screen.width() * 2 / 3, std::max(box.sizeHint().width(), 480)),
             std::min(screen.height() * 2 / 3, box.sizeHint().height() + list->sizeHintForRow(0) * 12));
  if (parent != nullptr) box.move(parent->window()->frameGeometry().center() - box.rect().center());
  box.exec();
  return answer;
}

// Beyond this many lines a box's text goes into a list.
constexpr qsizetype kBoxLines = 16;

}  // namespace

MessageAnswer QtMessageBox::Show(const MessageBoxRequest& request) {
  QWidget* parent = parent_;
  if (parent == nullptr) parent = QApplication::activeModalWidget();
  if (parent == nullptr) parent = QApplication::activeWindow();
  const QStringList lines = QString::fromStdString(request.text).split('\n');
  // A question with a labelled third answer is always short: the message box itself shows it.
  if (lines.size() > kBoxLines && request.buttons != MessageButtons::YesOtherNo) {
    switch (LongBox(parent, request, lines)) {
      case QMessageBox::Ok: return MessageAnswer::Ok;
      case QMessageBox::Yes: return MessageAnswer::Yes;
      case QMessageBox::No: return MessageAnswer::No;
      case QMessageBox::Retry: return MessageAnswer::Retry;
      default: return SafeAnswer(request.buttons);
    }
  }
  QMessageBox box(parent);
  box.setWindowTitle(QString::fromStdString(request.caption));
  box.setText(QString::fromStdString(request.text));
  switch (request.icon) {
    case MessageIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::Error: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MessageIcon::None: break;
  }
  switch (request.buttons) {
    case MessageButtons::Ok: box.setStandardButtons(QMessageBox::Ok); break;
    case MessageButtons::OkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MessageButtons::YesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MessageButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
    case MessageButtons::RetryCancel: box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel); break;
    case MessageButtons::YesOtherNo: {
      QPushButton* yes = box.addButton(QString::fromStdString(request.yes_label.empty() ? "Yes" : request.yes_label),
                                       QMessageBox::YesRole);
      QPushButton* other = box.addButton(QString::fromStdString(request.other_label), QMessageBox::DestructiveRole);
      box.addButton(QMessageBox::No);
      box.setDefaultButton(yes);
      box.exec();
      if (box.clickedButton() == yes) return MessageAnswer::Yes;
      if (box.clickedButton() == other) return MessageAnswer::Other;
      return MessageAnswer::No;
    }
  }
  switch (box.exec()) {
    case QMessageBox::Ok: return MessageAnswer::Ok;
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    case QMessageBox::Retry: return MessageAnswer::Retry;
    default: break;
  }
  // Closing the box without a button is its safe answer.
  return SafeAnswer(request.buttons);
}

QStringList NameFilters(const std::string& filter) {
  const QStringList parts = QString::fromStdString(filter).split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    const QString shown = parts[i].contains('(') ? parts[i] : parts[i] + " (" + parts[i + 1] + ")";
    // "*.*" means every file on the system the filters were written for; here it would need a
    // dot in the name. The dialog shows only the text before the last parentheses (the option
    // that hides filter details), so the label stays as written and the pattern is the real one.
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    for (QString& pattern : patterns)
      if (pattern.trimmed() == "*.*") pattern = "*";
    filters << shown + " (" + patterns.join(' ') + ")";
  }
  return filters;
}

std::optional<std::filesystem::path> QtFileDialogs::Choose(const FileDialogOptions& request) {
  QFileDialog dialog(parent_);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setOption(QFileDialog::ReadOnly, false);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setNameFilters(NameFilters(request.filter));
  dialog.setDirectory(QString::fromStdString(request.start_folder.string()));
  QList<QUrl> places;
  for (const auto& folder : sidebar_) places << QUrl::fromLocalFile(QString::fromStdString(folder.string()));
  dialog.setSidebarUrls(places);
  if (request.save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The name chosen is overwritten without a further question.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.default_extension.empty()) dialog.setDefaultSuffix(QString::fromStdString(request.default_extension));
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return QFileInfo(dialog.selectedFiles().first()).absoluteFilePath().toStdString();
}

struct QtWaitCursor::State {
  std::atomic<bool> wanted{false};
  bool applied = false;  // GUI thread only

  // Brings Qt's cursor to the state last asked for, whatever order the requests arrive in.
  void Apply() {
    const bool shown = wanted.load();
    if (shown == applied) return;
    applied = shown;
    if (shown) {
      QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
      QApplication::restoreOverrideCursor();
    }
  }
};

QtWaitCursor::QtWaitCursor() : state_(std::make_shared<State>()) {}

QtWaitCursor::~QtWaitCursor() {
  state_->wanted = false;
  if (QThread::currentThread() == qApp->thread()) state_->Apply();
}

void QtWaitCursor::ShowWaitCursor(bool shown) {
  state_->wanted = shown;
  // Called under the scopes' lock: another thread queues the change and never waits for the GUI
  // thread, which may be opening a scope of its own at the same moment.
  if (QThread::currentThread() == qApp->thread()) {
    state_->Apply();
  } else {
    QMetaObject::invokeMethod(qApp, [state = state_] { state->Apply(); }, Qt::QueuedConnection);
  }
}

}  // namespace platform::qt
