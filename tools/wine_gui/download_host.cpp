// The smallest Windows host of the card library that downloads: a main window of its own, the
// library's connection and download dialogs as its Win32 dialogs (ZOL_VIEWS_WIN32), its message
// boxes as the system's MessageBoxA over the main window, and nothing but zolcard.dll's exports for
// the watch (the process's dock service beneath them, as zolsync starts it). It downloads the songs named on its command line to the watch in the dock
// (ZOLARIA_DOCK) and prints what became of each, so that a test can drive its dialogs by real input
// and check the outcome on the card.
//   zolcard_download_host.exe SONG.mp3...
// Exit status: 0 when the update ran to its end (whatever its result, printed), 1 when the dock or
// the watch could not be reached or a song could not be added.
// The library's kept GetCommConfig and SetCommConfig share their names with KERNEL32's serial-port
// calls: the system's declarations are renamed out of the way, as this host calls neither.
#define GetCommConfig SystemGetCommConfig
#define SetCommConfig SystemSetCommConfig
#include <windows.h>
#undef GetCommConfig
#undef SetCommConfig

#include <cstdio>
#include <cstring>
#include <string>

// First after the system's headers: it takes back their macros of the platform's names.
#include "platform/win32/face/win32_face.hpp"

#include "dock/bus/dock_service.hpp"
#include "songmanager/analysis/song_analyser.hpp"
#include "zolcard/zolcard.h"
#include "zolcard/zolcard_host.h"

namespace {

constexpr char kMainCaption[] = "Zolaria download host";
HWND main_window = nullptr;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The library's questions and notices in the system's own message box: a test presses its
// buttons; a Yes/Other/No question is asked as Yes/No, which never erases the card's songs.
int32_t ShowMessageBox(void*, const char* text, const char* caption, uint32_t icon, uint32_t buttons) {
  Say(std::string("message box: ") + caption + ": " + text);
  UINT style = MB_OK;
  if (buttons == 1) style = MB_OKCANCEL;
  if (buttons == 2 || buttons == ZOL_BUTTONS_YES_OTHER_NO) style = MB_YESNO;
  static constexpr UINT kIcons[] = {0, MB_ICONINFORMATION, MB_ICONWARNING, MB_ICONERROR, MB_ICONQUESTION};
  if (icon < 5) style |= kIcons[icon];
  switch (::MessageBoxA(main_window, text, caption, style)) {
    case 1: return ZOL_ANSWER_OK;
    case 2: return ZOL_ANSWER_CANCEL;
    case 6: return ZOL_ANSWER_YES;
    default: return ZOL_ANSWER_NO;
  }
}

LRESULT CALLBACK MainProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(window, &paint);
    static constexpr char kText[] = "Downloading to the watch in the dock...";
    ::TextOutA(dc, 16, 16, kText, sizeof kText - 1);
    ::EndPaint(window, &paint);
    return 0;
  }
  return ::DefWindowProcA(window, message, wparam, lparam);
}

HWND MakeMainWindow() {
  WNDCLASSA type = {};
  type.lpfnWndProc = &MainProcedure;
  type.hInstance = ::GetModuleHandleA(nullptr);
  type.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  type.lpszClassName = "ZolariaDownloadHost";
  ::RegisterClassA(&type);
  HWND window = ::CreateWindowExA(0, type.lpszClassName, kMainCaption, WS_OVERLAPPEDWINDOW, 40, 40, 640, 400,
                                  nullptr, nullptr, type.hInstance, nullptr);
  ::ShowWindow(window, SW_SHOW);
  ::UpdateWindow(window);
  ::SetForegroundWindow(window);
  return window;
}

// The watch reached through the exports, from search to connection and the song list.
struct Watch {
  ZolInterfaceRecord record{};
  ZolSongBuffer* songs = nullptr;
  bool open = false, notified = false, connected = false;

  bool Reach(platform::WindowHandle status_window) {
    songs = ::AllocSongBuffer();
    uint32_t needed = 0, number = 0;
    ::EnumInterfaces(nullptr, 0, &needed, &number);
    // The search tells the table's size; a second call fills it.
    if (songs == nullptr || needed == 0 || ::EnumInterfaces(&record, sizeof record, &needed, &number) != 1 ||
        number == 0) {
      Say("no dock found");
      return false;
    }
    open = ::OpenInterface(&record) == 1;
    notified = open && ::NotifyEvent(&record, status_window) == 1;
    connected = notified && ::ConnectInterface(&record) == 1;
    if (!connected) {
      Say("the watch is not connected");
      return false;
    }
    if (::ReadSongList(&record, songs) != 1) {
      Say("the song list could not be read");
      return false;
    }
    return true;
  }

  uint32_t Count() const {
    const ZolSongRecord* list[64] = {};
    uint32_t count = 0;
    ::GetSongList(songs, list, 64, &count);
    return count;
  }

  ~Watch() {
    if (connected) ::DisconnectInterface(&record);
    if (notified) ::NotifyEvent(&record, 0);
    if (open) ::CloseInterface(&record);
    if (songs != nullptr) ::FreeSongBuffer(songs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  platform::win32::Win32Platform platform;
  // The process's dock, as zolsync has it: ZOLARIA_DOCK (an emulated one) or the USB dock.
  std::string problem;
  const dock::bus::ScopedDockService service({}, &problem);
  if (!service) {
    Say("no dock service: " + problem);
    return 1;
  }
  main_window = MakeMainWindow();
  ::ZolSetMessageBoxHandler(&ShowMessageBox, nullptr);
  if (::ZolSelectDialogViews(ZOL_VIEWS_WIN32) != 1) {
    Say("the library has no Win32 dialogs");
    return 1;
  }
  platform::MessageWindow status([](const platform::Message&) {});
  int rc = 1;
  {
    Watch watch;
    if (watch.Reach(status.handle())) {
      songmanager::SongAnalyser analyser;
      bool added = true;
      for (int k = 1; k < argc && added; ++k) {
        ZolSongRecord song;
        added = analyser.AnalyseSongFile(argv[k]) == 1 && analyser.downloadable();
        if (added) {
          static_assert(sizeof song == sizeof analyser.pending_record());
          std::memcpy(&song, &analyser.pending_record(), sizeof song);
          added = ::AddSongData(&watch.record, watch.songs, &song) != 0;
        }
        if (!added) Say(std::string("not added: ") + argv[k]);
      }
      if (added) {
        const int32_t updated = ::UpdateSongList(&watch.record, watch.songs, 1);
        Say("update: " + std::to_string(updated));
        const uint32_t count = watch.Count();
        for (uint32_t k = 0; k < count; ++k)
          Say("song " + std::to_string(k + 1) +
              (ZOL_SONG_BUFFER_HEAD(watch.songs)->on_card[k] != 0 ? ": on the watch" : ": not on the watch"));
        rc = 0;
      }
    }
  }
  ::ZolSelectDialogViews(ZOL_VIEWS_NONE);
  ::ZolSetMessageBoxHandler(nullptr, nullptr);
  ::DestroyWindow(main_window);
  return rc;
}
