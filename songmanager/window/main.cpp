// zolsync: the song manager.
#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>

#include <iostream>

#include "dock/bus/dock_service.hpp"
#include "dock/bus/no_dock_hint.hpp"
#include "platform/folders.hpp"
#include "platform/program_help.hpp"
#include "platform/qt/qt_platform.hpp"
#include "platform/version_resource.hpp"
#include "songmanager/songlist/zolcard_library.hpp"
#include "songmanager/window/main_window.hpp"
#include "songmanager/window/run_probe.hpp"
#include "songmanager/window/single_instance.hpp"
#include "zolcard/zolcard_host.h"

ZOLARIA_VERSION_RESOURCE(0x0409, 0x04B0, ZOLARIA_VERSION);

namespace {

platform::ProgramHelp Help() {
  return {"zolsync", ZOLARIA_VERSION,
          "zolsync: the Zolaria song manager, the window onto the PC's MP3 files and the songs on the watch.",
          "zolsync [--help | --version]",
          {},
          "Qt's own options (-platform NAME and the like) are taken as Qt takes them.\n"
          "Environment:\n"
          "  ZOLARIA_DOCK  usb or emulator:IMAGE[,option=value...]: the dock to use\n"
          "  ZOLARIA_TRANSPORT  zolpipe or zoldock: the transport that serves it\n"
          "  ZOLARIA_HOME  moves the settings, the card record file and the program data under one folder"};
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto end = platform::AnswerHelpOrVersion({argv + 1, argv + argc}, Help(), std::cout)) return *end;
  QApplication app(argc, argv);
  const QString instance = songmanager::window::InstanceSocket(
      songmanager::window::CurrentInstanceScope(QString::fromStdString(platform::WindowsFolder().string())));
  {
    QLocalSocket first;
    first.connectToServer(instance);
    if (first.waitForConnected(500)) {
      first.write("show\n");
      first.waitForBytesWritten(500);
      std::cerr << songmanager::kRaisedText << "\n";
      return 0;  // the first window comes to the front; this start ends without one
    }
  }
  platform::qt::QtPlatform platform;
  // The dock the environment names, served for the program's life.
  std::string problem;
  if (!dock::bus::StartDockService({}, &problem)) {
    std::cerr << "zolsync: " << problem << "\n";
    return 2;
  }
  // The library's own dialogs: Qt views where this build has them, else they run undrawn.
  if (ZolSelectDialogViews(ZOL_VIEWS_QT) == 0) ZolSelectDialogViews(ZOL_VIEWS_NONE);

  songmanager::ZolcardLibrary library;
  songmanager::window::WindowOptions options;
  options.help_file = platform::ProgramFolder() / "help" / "zolsync.html";
  // Run from a build, the manual is the source tree's.
  if (!std::filesystem::exists(options.help_file)) options.help_file = ZOLSYNC_SOURCE_HELP;
  options.no_dock_hint = [] {
    const auto hint = dock::bus::HintForNoProcessDock("ZOLARIA_DOCK=emulator:IMAGE");
    return hint.problem + "\n" + hint.advice + hint.probe;
  };
  songmanager::window::ApplyProbeOptions(options);
  songmanager::window::MainWindow window(library, std::move(options));
  window.core().SetDockRefusal(&dock::bus::CurrentDockRefusal);
  new songmanager::window::RunProbe(window);  // only when a ZOLSYNC_PROBE_* variable asks

  QLocalServer server;
  QLocalServer::removeServer(instance);
  server.setSocketOptions(QLocalServer::UserAccessOption);
  server.listen(instance);
  QObject::connect(&server, &QLocalServer::newConnection, &window, [&] {
    while (QLocalSocket* other = server.nextPendingConnection()) {
      other->deleteLater();
      window.showNormal();
      window.raise();
      window.activateWindow();
    }
  });
  window.show();
  return app.exec();
}
