#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "songmanager/win32/drag_drop_win32.hpp"

#include <algorithm>
#include <string>

namespace songmanager::win32 {
namespace {

constexpr UINT_PTR kTreeDragSubclass = 0x7A01, kFileDropSubclass = 0x7A02;
constexpr int kHotSpot = 8;

POINT ClientToScreenPoint(HWND window, LPARAM lparam) {
  POINT p = {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
  ::ClientToScreen(window, &p);
  return p;
}

// The item's picture as the Qt face draws it too: its image and its text on the tree's
// background. (The tree's own TVM_CREATEDRAGIMAGE gives an empty picture under Wine.)
HIMAGELIST MakeDragImage(HWND tree, HTREEITEM item) {
  wchar_t text[260] = {};
  TVITEMW info = {};
  info.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_HANDLE;
  info.hItem = item;
  info.pszText = text;
  info.cchTextMax = 260;
  if (!::SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&info))) return nullptr;
  std::wstring name = text;
  while (!name.empty() && name.front() == L' ') name.erase(0, 1);  // the tree's sort spaces
  HIMAGELIST icons = reinterpret_cast<HIMAGELIST>(::SendMessageW(tree, TVM_GETIMAGELIST, TVSIL_NORMAL, 0));
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  auto font = reinterpret_cast<HFONT>(::SendMessageW(tree, WM_GETFONT, 0, 0));
  HGDIOBJ old_font = ::SelectObject(dc, font != nullptr ? font : ::GetStockObject(DEFAULT_GUI_FONT));
  SIZE extent = {};
  ::GetTextExtentPoint32W(dc, name.c_str(), static_cast<int>(name.size()), &extent);
  const int width = 20 + extent.cx + 4, height = std::max<int>(18, extent.cy + 2);
  HBITMAP picture = ::CreateCompatibleBitmap(screen, width, height);
  HGDIOBJ old_bitmap = ::SelectObject(dc, picture);
  const auto back = static_cast<COLORREF>(::SendMessageW(tree, TVM_GETBKCOLOR, 0, 0));
  const COLORREF face = back == CLR_NONE ? ::GetSysColor(COLOR_WINDOW) : back;
  HBRUSH brush = ::CreateSolidBrush(face);
  RECT all = {0, 0, width, height};
  ::FillRect(dc, &all, brush);
  ::DeleteObject(brush);
  if (icons != nullptr) ::ImageList_Draw(icons, info.iImage, dc, 1, (height - 16) / 2, ILD_NORMAL);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
  RECT words = {20, 0, width, height};
  ::DrawTextW(dc, name.c_str(), static_cast<int>(name.size()), &words, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  ::SelectObject(dc, old_bitmap);
  ::SelectObject(dc, old_font);
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, screen);
  HIMAGELIST image = ::ImageList_Create(width, height, ILC_COLOR24, 1, 0);
  if (image != nullptr && ::ImageList_Add(image, picture, nullptr) < 0) {
    ::ImageList_Destroy(image);
    image = nullptr;
  }
  ::DeleteObject(picture);
  return image;
}

}  // namespace

TreeDragWin32::TreeDragWin32(HWND owner, HWND tree, MayStart may_start, Dropped dropped)
    : owner_(owner), tree_(tree), may_start_(std::move(may_start)), dropped_(std::move(dropped)) {
  ::SetWindowSubclass(owner_, &Subclass, kTreeDragSubclass, reinterpret_cast<DWORD_PTR>(this));
}

TreeDragWin32::~TreeDragWin32() {
  if (dragging_) End(false, {});
  ::RemoveWindowSubclass(owner_, &Subclass, kTreeDragSubclass);
}

void TreeDragWin32::Start(HTREEITEM item, POINT tree_point) {
  item_ = item;
  image_ = MakeDragImage(tree_, item);
  POINT screen = tree_point;
  ::ClientToScreen(tree_, &screen);
  // Without a picture (out of GDI objects) the drag goes on without one.
  if (image_ != nullptr && ::ImageList_BeginDrag(image_, 0, kHotSpot, kHotSpot))
    ::ImageList_DragEnter(nullptr, screen.x, screen.y);  // over the desktop, in screen coordinates
  dragging_ = true;
  ::SetCapture(owner_);
}

void TreeDragWin32::End(bool drop, POINT screen) {
  dragging_ = false;  // before the capture goes: its loss is no second end
  if (image_ != nullptr) {
    ::ImageList_DragLeave(nullptr);
    ::ImageList_EndDrag();
    ::ImageList_Destroy(image_);
    image_ = nullptr;
  }
  if (::GetCapture() == owner_) ::ReleaseCapture();
  if (drop && dropped_) dropped_({::WindowFromPoint(screen), screen, item_});
  item_ = nullptr;
}

LRESULT CALLBACK TreeDragWin32::Subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                         DWORD_PTR self_value) {
  auto* self = reinterpret_cast<TreeDragWin32*>(self_value);
  switch (message) {
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lparam);
      if (header->hwndFrom == self->tree_ && (header->code == TVN_BEGINDRAGW || header->code == TVN_BEGINDRAGA)) {
        // The two forms differ only in their item's text, which is not looked at.
        const auto* notice = reinterpret_cast<const NMTREEVIEWW*>(lparam);
        if (!self->dragging_ && (!self->may_start_ || self->may_start_(notice->itemNew.hItem)))
          self->Start(notice->itemNew.hItem, notice->ptDrag);
        return 0;
      }
      break;
    }
    case WM_MOUSEMOVE:
      if (self->dragging_) {
        const POINT screen = ClientToScreenPoint(window, lparam);
        if (self->image_ != nullptr) ::ImageList_DragMove(screen.x, screen.y);
        return 0;
      }
      break;
    case WM_LBUTTONUP:
      if (self->dragging_) {
        self->End(true, ClientToScreenPoint(window, lparam));
        return 0;
      }
      break;
    case WM_KEYDOWN:
      if (self->dragging_ && wparam == VK_ESCAPE) {
        self->End(false, {});
        return 0;
      }
      break;
    case WM_CAPTURECHANGED:
    case WM_CANCELMODE:
      if (self->dragging_ && (message == WM_CANCELMODE || reinterpret_cast<HWND>(lparam) != window))
        self->End(false, {});
      break;
    default:
      break;
  }
  return ::DefSubclassProc(window, message, wparam, lparam);
}

FileDropWin32::FileDropWin32(HWND window, Dropped dropped) : window_(window), dropped_(std::move(dropped)) {
  ::SetWindowSubclass(window_, &Subclass, kFileDropSubclass, reinterpret_cast<DWORD_PTR>(this));
  ::DragAcceptFiles(window_, TRUE);
}

FileDropWin32::~FileDropWin32() {
  ::DragAcceptFiles(window_, FALSE);
  ::RemoveWindowSubclass(window_, &Subclass, kFileDropSubclass);
}

LRESULT CALLBACK FileDropWin32::Subclass(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                         DWORD_PTR self_value) {
  if (message != WM_DROPFILES) return ::DefSubclassProc(window, message, wparam, lparam);
  auto* self = reinterpret_cast<FileDropWin32*>(self_value);
  auto* drop = reinterpret_cast<HDROP>(wparam);
  std::vector<std::filesystem::path> files;
  const UINT count = ::DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    const UINT length = ::DragQueryFileW(drop, i, nullptr, 0);
    std::wstring name(length + 1, L'\0');
    ::DragQueryFileW(drop, i, name.data(), length + 1);
    name.resize(length);
    files.emplace_back(name);
  }
  POINT at = {};
  ::DragQueryPoint(drop, &at);
  ::DragFinish(drop);
  if (self->dropped_ && !files.empty()) self->dropped_(files, at);
  return 0;
}

}  // namespace songmanager::win32
