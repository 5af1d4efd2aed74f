#pragma once
// HELP: the manual (songmanager/window/help/zolsync.html, installed beside the program as
// help\zolsync.html) opened with the system's shell, in whatever program the user's system opens
// HTML files with (ShellExecute "open"). A missing manual, or one that nothing on the system
// opens, is told in a message box (the platform's, caption "Error Message"), naming the file.
//
// Wiring: the HELP button, and every other help request of the main window (WM_HELP, F1):
//   songmanager::win32::OpenHelp(main_window);
#include <windows.h>

#include <filesystem>

namespace songmanager::win32 {

// help\zolsync.html in the running program's folder.
std::filesystem::path InstalledManual();

// True when a program took the manual; false after the box that says why not.
bool OpenHelp(HWND owner, const std::filesystem::path& manual = InstalledManual());

}  // namespace songmanager::win32
