// zolsync.exe: the song manager on Windows.
#include <windows.h>

#include <iostream>

#include "songmanager/win32/main_window_win32.hpp"

#include "dock/bus/dock_service.hpp"
#include "dock/interface/records.hpp"
#include "platform/program_help.hpp"
#include "platform/win32/face/win32_face.hpp"
#include "songmanager/songlist/zolcard_library.hpp"

namespace {

platform::ProgramHelp Help() {
  return {"zolsync", ZOLARIA_VERSION,
          "zolsync: the Zolaria song manager, the window onto the PC's MP3 files and the songs on the watch.",
          "zolsync [--help | --version]",
          {},
          "Environment:\n"
          "  ZOLARIA_DOCK  usb or emulator:IMAGE[,option=value...]: the dock to use\n"
          "  ZOLARIA_TRANSPORT  zolpipe or zoldock: the transport that serves it\n"
          "  ZOLARIA_HOME  moves the settings, the card record file and the program data under one folder\n"
          "  ZOLSYNC_REPORT_START=1  tells the error stream when the window was first painted"};
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto end = platform::AnswerHelpOrVersion({argv + 1, argv + argc}, Help(), std::cout)) return *end;
  // A removable drive without a medium asks nothing while the tree lists it.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // Single instance (the first window to the front) is the secondary pieces' (not wired yet).
  platform::win32::Win32Platform platform;
  std::string problem;
  const auto service = dock::bus::StartDockService({}, &problem);
  if (!service) {
    platform::ShowMessageBox("zolsync: " + problem, songmanager::kProductName, platform::MessageIcon::Error);
    return 2;
  }
  // The library's own dialogs as Win32 dialogs; without them they run undrawn.
  using Views = songmanager::ZolcardLibrary::DialogViews;
  if (!songmanager::ZolcardLibrary::SelectDialogViews(Views::kWin32))
    songmanager::ZolcardLibrary::SelectDialogViews(Views::kNone);
  // The system's notices of arriving docks reach the window's dock search.
  platform::win32::SystemDeviceChanges arrivals(dock::GUID_DOCK_INTERFACE);

  songmanager::ZolcardLibrary library;
  songmanager::win32::WindowOptions options;
  const char* report = std::getenv("ZOLSYNC_REPORT_START");
  options.report_first_paint = report != nullptr && *report != '\0' && *report != '0';
  songmanager::win32::MainWindow window(library, std::move(options));
  if (window.window() == nullptr) return 1;
  window.core().SetDockRefusal(&dock::bus::CurrentDockRefusal);
  window.Show(SW_SHOW);
  platform.loop().RunUntil([&] { return window.closed(); });
  return platform.messages().quit() ? platform.messages().exit_code() : 0;
}
