#include "songmanager/window/single_instance.hpp"

#include <QCryptographicHash>
#include <QDir>
#include <QGuiApplication>

namespace songmanager::window {
namespace {

// Only characters a file name takes as they are.
QString Tame(const QString& text) {
  QString out;
  for (const QChar c : text) out += c.isLetterOrNumber() || c == '-' || c == '_' || c == '.' ? c : QChar('_');
  return out;
}

}  // namespace

InstanceScope CurrentInstanceScope(const QString& settings_folder) {
  InstanceScope scope;
  scope.runtime_folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
  scope.display = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (scope.display.isEmpty()) scope.display = qEnvironmentVariable("DISPLAY");
  if (scope.display.isEmpty()) scope.display = QGuiApplication::platformName();
  scope.user = qEnvironmentVariable("USER", "user");
  scope.settings_folder = settings_folder;
  return scope;
}

QString InstanceSocket(const InstanceScope& scope) {
  const QString folder = !scope.runtime_folder.isEmpty() && QDir(scope.runtime_folder).exists()
                             ? scope.runtime_folder
                             : QDir::tempPath();
  // The temporary folder is everyone's: the user's name keeps owners apart there.
  const QString owner = folder == scope.runtime_folder ? QString() : "-" + Tame(scope.user);
  const QString home =
      QString::fromLatin1(QCryptographicHash::hash(scope.settings_folder.toUtf8(), QCryptographicHash::Sha1).toHex().left(8));
  return QDir(folder).filePath("zolsync" + owner + "-" + Tame(scope.display) + "-" + home + ".socket");
}

}  // namespace songmanager::window
