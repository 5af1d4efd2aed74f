// zolpose: the character pattern editor.
#include <QApplication>
#include <QTimer>
#include <iostream>

#include "patterneditor/window/editor_window.hpp"
#include "platform/folders.hpp"
#include "platform/program_help.hpp"
#include "platform/qt/qt_platform.hpp"
#include "platform/version_resource.hpp"

ZOLARIA_VERSION_RESOURCE(0x0409, 0x04B0, ZOLARIA_VERSION);

namespace {
std::filesystem::path ExecutableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}
platform::ProgramHelp Help() {
  return {"zolpose", ZOLARIA_VERSION,
          "zolpose: the Zolaria character pattern editor, for the figures the watch shows while a song plays.",
          "zolpose [--help | --version] [FILE.chr]",
          {},
          "FILE.chr, when given, is opened at the start.\n"
          "Qt's own options (-platform NAME and the like) are taken as Qt takes them."};
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto end = platform::AnswerHelpOrVersion({argv + 1, argv + argc}, Help(), std::cout)) return *end;
  QApplication app(argc, argv);
  platform::qt::QtPlatform platform;
  pattern::window::WindowOptions options;
  options.folders = {ExecutableFolder(), platform::InstalledCharacterFolder(), platform::UserCharacterFolder()};
  pattern::window::EditorWindow window(std::move(options));
  // The palette beside the editor stays usable, so the editor is not application-modal;
  // the program still ends when the editor ends.
  QObject::connect(&window, &QDialog::finished, &app, &QApplication::quit);
  window.show();
  // A pattern named on the command line (or by a file manager) opens in the window at once.
  const QStringList words = app.arguments();
  if (words.size() > 1 && !words.last().startsWith('-')) {
    const std::filesystem::path file = words.last().toLocal8Bit().toStdString();
    QTimer::singleShot(0, &window, [&window, file] {
      window.editor().OpenNamedFile(file);
      window.Refresh();
    });
  }
  return app.exec();
}
