// Opens, in the real main window on the offscreen platform, a drive that holds one folder of many
// files, then that folder, and prints the time until the drive is open, until the folder's items
// are all in the tree and drawn, and the longest stretch the window's event loop could not answer
// input meanwhile (a 2 ms timer's largest gap).
//   tree_open_bench [--files N] [--passes P]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeWidget>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/qt/qt_platform.hpp"
#include "songmanager/tests/fake_card_library.hpp"
#include "songmanager/window/main_window.hpp"

namespace fs = std::filesystem;
using namespace songmanager;

int main(int argc, char** argv) {
  unsigned files = 10000, passes = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--files") == 0) files = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    if (std::strcmp(argv[i], "--passes") == 0) passes = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  platform::qt::QtPlatform platform;
  std::string pattern = (fs::temp_directory_path() / "tree-open-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path top = pattern;
  fs::create_directories(top / "drive" / "Music");
  for (unsigned i = 0; i < files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Track %06u - Some Artist.mp3", i);
    std::ofstream(top / "drive" / "Music" / name) << "ID3";
  }
  std::printf("%u files in one folder of a drive\n", files);
  for (unsigned pass = 0; pass < passes; ++pass) {
    testing::FakeCardLibrary library;
    library.docks = 0;
    window::WindowOptions options;
    options.drives = {{"(bench)", (top / "drive").string(), kImageFixedDrive}};
    options.character_folders = {top};
    options.settings = SettingsFile(top / "zolsync.ini");
    window::MainWindow window(library, std::move(options));
    window.show();
    app.processEvents();
    QTreeWidgetItem* drive = window.tree()->topLevelItem(0)->child(0);
    qint64 longest = 0, last = 0;
    QElapsedTimer clock;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
      longest = std::max(longest, clock.nsecsElapsed() - last);
      last = clock.nsecsElapsed();
    });
    tick.start(2);
    clock.start();
    drive->setExpanded(true);
    app.processEvents();
    const double drive_open = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    // Then the folder itself opened: until all its rows are in and drawn.
    QTreeWidgetItem* music = drive->child(0);
    music->setExpanded(true);
    while (window.tree_items().busy() && clock.elapsed() < 60000) app.processEvents();
    window.tree()->scrollToItem(music->child(music->childCount() - 1));
    window.tree()->viewport()->repaint();
    app.processEvents();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    longest = std::max(longest, clock.nsecsElapsed() - last);
    // Closed and opened again, as an owner goes back and forth.
    music->setExpanded(false);
    app.processEvents();
    QElapsedTimer again;
    again.start();
    music->setExpanded(true);
    while (window.tree_items().busy() && again.elapsed() < 60000) app.processEvents();
    window.tree()->viewport()->repaint();
    app.processEvents();
    const double reopened = static_cast<double>(again.nsecsElapsed()) / 1e9;
    longest = std::max(longest, clock.nsecsElapsed() - last);
    std::printf("pass %u: drive opened in %.3f s; the folder opened, its %d items in and drawn at %.3f s; closed "
                "and opened again in %.3f s; longest stall of the event loop %.3f s\n",
                pass + 1, drive_open, music->childCount(), seconds, reopened, static_cast<double>(longest) / 1e9);
  }
  fs::remove_all(top);
  return 0;
}
