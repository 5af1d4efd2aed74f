// Lists a shown top-level window and its controls as the system sees them, for window tests that
// press a control by real input: under Wine the controls are no X windows of their own, so xdotool
// finds only the top-level one; this says where each control lies on the screen.
//   wine_gui_probe.exe TITLE
// One line each, the window first: "ID<TAB>CLASS<TAB>TEXT<TAB>LEFT TOP RIGHT BOTTOM" (screen
// pixels, which are the X screen's). Exit status 1 when no shown window has the title.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void Print(HWND window) {
  char type[128] = {};
  char text[512] = {};
  ::GetClassNameA(window, type, sizeof type);
  ::GetWindowTextA(window, text, sizeof text);
  for (char& c : text)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  RECT r = {};
  ::GetWindowRect(window, &r);
  std::printf("%d\t%s\t%s\t%ld %ld %ld %ld\n", ::GetDlgCtrlID(window), type, text, r.left, r.top, r.right, r.bottom);
}

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
  if (::IsWindowVisible(child)) Print(child);
  return TRUE;
}

struct Search {
  std::string title;
  HWND found = nullptr;
};

BOOL CALLBACK Match(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<Search*>(context);
  char text[512] = {};
  ::GetWindowTextA(window, text, sizeof text);
  if (::IsWindowVisible(window) && search->title == text) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: wine_gui_probe.exe TITLE\n");
    return 2;
  }
  Search search{argv[1]};
  ::EnumWindows(&Match, reinterpret_cast<LPARAM>(&search));
  if (search.found == nullptr) {
    std::fprintf(stderr, "wine_gui_probe: no shown window titled \"%s\"\n", argv[1]);
    return 1;
  }
  Print(search.found);
  ::EnumChildWindows(search.found, &PrintChild, 0);
  return 0;
}
