#pragma once
// Drags for zolsync's main window, over the system's own mechanisms:
//  - TreeDragWin32: a drag begun in a tree view (its TVN_BEGINDRAG), tracked with the mouse
//    captured by the tree's owner and the tree's drag image of the item (hot spot 8, 8) following
//    the mouse over the desktop; at the release the owner is told which window lies under the
//    point and where the point is. Escape, or the capture taken away, ends it without a drop.
//  - FileDropWin32: files dropped on a window from Explorer (DragAcceptFiles, WM_DROPFILES),
//    handed over as their full paths with the point they were dropped at.
// Both subclass the window they serve (SetWindowSubclass), so its own procedure needs nothing.
//
// Wiring in the main window (the drop rules are the core's):
//   TreeDragWin32 drag(main_window, tree,
//       [&](HTREEITEM item) { select it; return core.OnTreeBeginDrag(id_of(item)); },
//       [&](const TreeDragWin32::Drop& d) {
//         if (d.target == song_list || ::IsChild(song_list, d.target))
//           core.DropSongFile(row of the song list at d.screen, or -1); });
//   FileDropWin32 files(song_list, [&](const std::vector<std::filesystem::path>& paths, POINT at) {
//       if (paths.size() == 1) core.DropOutsidePlaylist(paths[0].string(), row at `at` or -1); });
#include <windows.h>
#include <commctrl.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace songmanager::win32 {

class TreeDragWin32 {
 public:
  struct Drop {
    HWND target;     // the window under the release point (null over no window of the system)
    POINT screen;    // the release point, screen coordinates
    HTREEITEM item;  // the item dragged
  };
  using MayStart = std::function<bool(HTREEITEM item)>;
  using Dropped = std::function<void(const Drop& drop)>;

  // `owner`: the tree's parent, which gets its notices; `may_start` is asked at each begun drag.
  TreeDragWin32(HWND owner, HWND tree, MayStart may_start, Dropped dropped);
  ~TreeDragWin32();
  TreeDragWin32(const TreeDragWin32&) = delete;
  TreeDragWin32& operator=(const TreeDragWin32&) = delete;

  bool dragging() const { return dragging_; }

 private:
  static LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR self);
  void Start(HTREEITEM item, POINT tree_point);
  void End(bool drop, POINT screen);

  HWND owner_;
  HWND tree_;
  MayStart may_start_;
  Dropped dropped_;
  bool dragging_ = false;
  HTREEITEM item_ = nullptr;
  HIMAGELIST image_ = nullptr;
};

class FileDropWin32 {
 public:
  // `client`: the drop point in the window's client coordinates.
  using Dropped = std::function<void(const std::vector<std::filesystem::path>& files, POINT client)>;

  FileDropWin32(HWND window, Dropped dropped);
  ~FileDropWin32();
  FileDropWin32(const FileDropWin32&) = delete;
  FileDropWin32& operator=(const FileDropWin32&) = delete;

 private:
  static LRESULT CALLBACK Subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR self);

  HWND window_;
  Dropped dropped_;
};

}  // namespace songmanager::win32
