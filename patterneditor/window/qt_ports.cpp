#include "patterneditor/window/qt_ports.hpp"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QUrl>

namespace pattern::window {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;

MessageAnswer QtMessageBox::Show(const platform::MessageBoxRequest& request) {
  QMessageBox box(parent_);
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
  }
  switch (box.exec()) {
    case QMessageBox::Ok: return MessageAnswer::Ok;
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    case QMessageBox::Retry: return MessageAnswer::Retry;
    default: break;
  }
  // Closing the box without a button is its safe answer.
  return platform::SafeAnswer(request.buttons);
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

std::optional<FileChoice> QtFileDialogs::Choose(const FileDialogRequest& request) {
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
  const QFileInfo chosen(dialog.selectedFiles().first());
  return FileChoice{chosen.absoluteFilePath().toStdString(), chosen.fileName().toStdString()};
}

}  // namespace pattern::window
