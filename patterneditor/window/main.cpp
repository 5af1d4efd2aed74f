// zolpose: the character pattern editor.
#include <QApplication>

#include "patterneditor/window/editor_window.hpp"
#include "platform/folders.hpp"
#include "platform/qt/qt_platform.hpp"
#include "platform/version_resource.hpp"

ZOLARIA_VERSION_RESOURCE(0x0409, 0x04B0, ZOLARIA_VERSION);

namespace {
std::filesystem::path ExecutableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::qt::QtPlatform platform;
  pattern::window::WindowOptions options;
  options.folders = {ExecutableFolder(), platform::InstalledCharacterFolder(), platform::UserCharacterFolder()};
  pattern::window::EditorWindow window(std::move(options));
  // The palette beside the editor stays usable, so the editor is not application-modal;
  // the program still ends when the editor ends.
  QObject::connect(&window, &QDialog::finished, &app, &QApplication::quit);
  window.show();
  return app.exec();
}
