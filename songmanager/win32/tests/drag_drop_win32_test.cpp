// The main window's drags under Wine on Xvfb: an item dragged out of a real tree view with the
// mouse (the system's own input) lands on the window under the release point, with the drag
// image following meanwhile; Escape or a lost capture drops nothing; files dropped as Explorer
// drops them arrive as their paths and point.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "songmanager/win32/drag_drop_win32.hpp"
#include "songmanager/win32/tests/timed_steps.hpp"

namespace {

namespace fs = std::filesystem;
using songmanager::win32::FileDropWin32;
using songmanager::win32::TreeDragWin32;

// Runs the thread's messages while the steps run, 120 ms apart.
void RunSteps(std::vector<std::function<void()>> run) { songmanager::testing::TimedSteps::Run(std::move(run), 120); }

void Mouse(DWORD flags) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  ::SendInput(1, &input, sizeof input);
}

// The mouse moved there as a mouse moves it: input, not a jump of the cursor.
void MoveMouse(int x, int y) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  input.mi.dx = x * 65536 / ::GetSystemMetrics(SM_CXSCREEN) + 1;
  input.mi.dy = y * 65536 / ::GetSystemMetrics(SM_CYSCREEN) + 1;
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  ::SendInput(1, &input, sizeof input);
}

POINT Centre(HWND window) {
  RECT r;
  ::GetWindowRect(window, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

class DragDropWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TREEVIEW_CLASSES | ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&controls);
    WNDCLASSW owner_class = {};
    owner_class.lpfnWndProc = &::DefWindowProcW;
    owner_class.hInstance = ::GetModuleHandleW(nullptr);
    owner_class.lpszClassName = L"ZolariaDragTestOwner";
    owner_class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    ::RegisterClassW(&owner_class);
    owner_ = ::CreateWindowExW(0, owner_class.lpszClassName, L"Zolaria", WS_POPUP | WS_VISIBLE, 100, 100, 600, 400,
                               nullptr, nullptr, owner_class.hInstance, nullptr);
    tree_ = ::CreateWindowExW(0, WC_TREEVIEWW, L"", WS_CHILD | WS_VISIBLE | WS_BORDER | TVS_HASLINES | TVS_HASBUTTONS,
                              10, 10, 250, 300, owner_, reinterpret_cast<HMENU>(1000), nullptr, nullptr);
    songs_ = ::CreateWindowExW(0, L"LISTBOX", L"", WS_CHILD | WS_VISIBLE | WS_BORDER, 320, 10, 250, 300, owner_,
                               reinterpret_cast<HMENU>(1001), nullptr, nullptr);
    images_ = ::ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, 0);
    ::ImageList_AddIcon(images_, ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION)));
    TreeView_SetImageList(tree_, images_, TVSIL_NORMAL);
    TVINSERTSTRUCTW insert = {};
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    wchar_t root_text[] = L"Computer", song_text[] = L" song.mp3";
    insert.item.pszText = root_text;
    root_ = TreeView_InsertItem(tree_, &insert);
    insert.hParent = root_;
    insert.item.pszText = song_text;
    song_ = TreeView_InsertItem(tree_, &insert);
    TreeView_Expand(tree_, root_, TVE_EXPAND);
    ::UpdateWindow(owner_);
  }
  void TearDown() override {
    ::DestroyWindow(owner_);
    ::ImageList_Destroy(images_);
  }
  // A point on the item's image, where a press grabs the item.
  POINT ItemPoint(HTREEITEM item) const {
    RECT r;
    // The item's text (TVM_GETITEMRECT takes the item in the rectangle); its image left of it.
    std::memcpy(&r, &item, sizeof item);
    ::SendMessageW(tree_, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r));
    TVHITTESTINFO hit = {};
    hit.pt = {r.left - 8, (r.top + r.bottom) / 2};
    ::SendMessageW(tree_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
    EXPECT_EQ(hit.hItem, item);
    EXPECT_NE(hit.flags & TVHT_ONITEMICON, 0u);
    POINT p = hit.pt;
    ::ClientToScreen(tree_, &p);
    return p;
  }
  // The notice the tree sends when a drag of the item begins.
  void BeginDrag(HTREEITEM item) {
    NMTREEVIEWW notice = {};
    notice.hdr = {tree_, 1000, TVN_BEGINDRAGW};
    notice.itemNew.mask = TVIF_HANDLE;
    notice.itemNew.hItem = item;
    notice.ptDrag = {20, 20};
    ::SendMessageW(owner_, WM_NOTIFY, 1000, reinterpret_cast<LPARAM>(&notice));
  }

  HWND owner_ = nullptr, tree_ = nullptr, songs_ = nullptr;
  HIMAGELIST images_ = nullptr;
  HTREEITEM root_ = nullptr, song_ = nullptr;
};

TEST_F(DragDropWin32Test, AnItemDraggedOutOfTheTreeWithTheMouseLandsOnTheWindowUnderTheRelease) {
  std::vector<HTREEITEM> asked;
  std::vector<TreeDragWin32::Drop> drops;
  TreeDragWin32 drag(owner_, tree_, [&](HTREEITEM item) { asked.push_back(item); return true; },
                     [&](const TreeDragWin32::Drop& d) { drops.push_back(d); });
  const POINT from = ItemPoint(song_), to = Centre(songs_);
  bool dragging = false, captured = false;
  POINT image_at = {}, hot_spot = {};
  HIMAGELIST image = nullptr;
  POINT at_start = {};
  RunSteps({[&] { MoveMouse(from.x, from.y); },
       [&] {
         ::GetCursorPos(&at_start);
         Mouse(MOUSEEVENTF_LEFTDOWN);
       },
       [&] { MoveMouse(from.x + 12, from.y + 6); },
       [&] { MoveMouse(from.x + 40, from.y + 20); },
       [&] { MoveMouse(to.x, to.y); },
       [&] {
         dragging = drag.dragging();
         captured = ::GetCapture() == owner_;
         image = ::ImageList_GetDragImage(&image_at, &hot_spot);
       },
       [&] { Mouse(MOUSEEVENTF_LEFTUP); },
       [] {}});
  ASSERT_EQ(at_start.x, from.x);
  ASSERT_EQ(at_start.y, from.y);
  EXPECT_EQ(asked, std::vector<HTREEITEM>{song_});
  EXPECT_TRUE(dragging);
  EXPECT_TRUE(captured);
  EXPECT_NE(image, nullptr) << "the item's drag image";
  EXPECT_EQ(hot_spot.x, 8);
  EXPECT_EQ(hot_spot.y, 8);
  EXPECT_EQ(image_at.x, to.x) << "the image follows the mouse";
  EXPECT_EQ(image_at.y, to.y);
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].target, songs_);
  EXPECT_EQ(drops[0].screen.x, to.x);
  EXPECT_EQ(drops[0].screen.y, to.y);
  EXPECT_EQ(drops[0].item, song_);
  EXPECT_FALSE(drag.dragging());
  EXPECT_EQ(::GetCapture(), nullptr);
  EXPECT_EQ(::ImageList_GetDragImage(nullptr, nullptr), nullptr) << "the image is gone";
}

TEST_F(DragDropWin32Test, ARefusedDragEscapeAndALostCaptureDropNothing) {
  bool allow = false;
  std::vector<TreeDragWin32::Drop> drops;
  TreeDragWin32 drag(owner_, tree_, [&](HTREEITEM) { return allow; },
                     [&](const TreeDragWin32::Drop& d) { drops.push_back(d); });
  BeginDrag(song_);
  EXPECT_FALSE(drag.dragging()) << "refused: no drag";
  EXPECT_EQ(::GetCapture(), nullptr);

  allow = true;
  BeginDrag(song_);
  ASSERT_TRUE(drag.dragging());
  EXPECT_EQ(::GetCapture(), owner_);
  ::SendMessageW(owner_, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(drag.dragging());
  EXPECT_EQ(::GetCapture(), nullptr);

  BeginDrag(song_);
  ASSERT_TRUE(drag.dragging());
  ::SetCapture(songs_);  // another window takes the mouse
  EXPECT_FALSE(drag.dragging());
  ::ReleaseCapture();
  // A release afterwards is the owner's own again.
  ::SendMessageW(owner_, WM_LBUTTONUP, 0, MAKELPARAM(400, 100));
  EXPECT_TRUE(drops.empty());

  // A release over the owner's background names the owner.
  BeginDrag(root_);
  ::SendMessageW(owner_, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(290, 350));
  ::SendMessageW(owner_, WM_LBUTTONUP, 0, MAKELPARAM(290, 350));
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].target, owner_);
  EXPECT_EQ(drops[0].item, root_);
  EXPECT_EQ(drops[0].screen.x, 100 + 290);
  EXPECT_EQ(drops[0].screen.y, 100 + 350);
}

// The block Explorer hands over with WM_DROPFILES: the point, then the names, each NUL-ended.
HGLOBAL ExplorerDrop(const std::vector<std::wstring>& names, POINT at) {
  size_t chars = 1;
  for (const auto& n : names) chars += n.size() + 1;
  HGLOBAL block = ::GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* files = static_cast<DROPFILES*>(::GlobalLock(block));
  files->pFiles = sizeof(DROPFILES);
  files->pt = at;
  files->fNC = FALSE;
  files->fWide = TRUE;
  auto* text = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(files) + sizeof(DROPFILES));
  for (const auto& n : names) {
    std::memcpy(text, n.c_str(), (n.size() + 1) * sizeof(wchar_t));
    text += n.size() + 1;
  }
  ::GlobalUnlock(block);
  return block;
}

TEST_F(DragDropWin32Test, FilesDroppedFromExplorerArriveAsTheirPathsAndPoint) {
  std::vector<std::vector<fs::path>> got;
  std::vector<POINT> points;
  {
    FileDropWin32 files(songs_, [&](const std::vector<fs::path>& paths, POINT at) {
      got.push_back(paths);
      points.push_back(at);
    });
    EXPECT_NE(::GetWindowLongW(songs_, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0) << "Explorer may drop here";
    const std::vector<std::wstring> names = {L"C:\\Music\\Mix list.m3u", L"C:\\Music\\\u00e9t\u00e9.mp3"};
    ::PostMessageW(songs_, WM_DROPFILES, reinterpret_cast<WPARAM>(ExplorerDrop(names, {33, 44})), 0);
    RunSteps({[] {}});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::vector<fs::path>{names[0], names[1]}));
    EXPECT_EQ(points[0].x, 33);
    EXPECT_EQ(points[0].y, 44);
  }
  EXPECT_EQ(::GetWindowLongW(songs_, GWL_EXSTYLE) & WS_EX_ACCEPTFILES, 0) << "no more drops once it is gone";
}

}  // namespace
