// The system's headers first: their macros of the platform's names go with the undefining in the
// header.
#include <windows.h>
#include <commctrl.h>
#include <windowsx.h>

#include "songmanager/win32/main_window_win32.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "platform/latin1_text.hpp"
#include "platform/wait_cursor.hpp"
#include "songmanager/transcode/transcoder.hpp"
#include "songmanager/win32/about_box_win32.hpp"
#include "songmanager/win32/drag_drop_win32.hpp"
#include "songmanager/win32/help_win32.hpp"
#include "songmanager/win32/watch_menus_win32.hpp"

namespace songmanager::win32 {
namespace {

using platform::win32::Utf16;

// The SDK spells these over WM_USER and WM_APP, which are the platform's names here.
constexpr UINT kUser = 0x0400;
constexpr UINT kApp = 0x8000;
constexpr UINT kSelectionMessage = kApp + 0x20;  // the song list's selection settled
constexpr UINT kFirstShowMessage = kApp + 0x21;  // after the window's first show message
constexpr UINT kDropGoneMessage = kApp + 0x22;   // tree items the core dropped
constexpr UINT_PTR kArrivalTimer = 7;
constexpr UINT kArrivalPollMs = 2000;
constexpr UINT kCopyCommand = 32772;
constexpr UINT kGenreSwitchCommand = 32773;
constexpr UINT kAboutCommand = 16;
constexpr int kSelectWatchLine = 1066;
constexpr int kSelectWatchList = 1011;
constexpr WORD kListBoxAtom = 0x0083, kComboBoxAtom = 0x0085;
constexpr int kOk = 1;
MainWindow* g_keys_for = nullptr;  // the window whose keys the filter looks at: one per thread

COLORREF Colour(unsigned rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }
const COLORREF kFace = Colour(kFaceColour);
const COLORREF kGreen = Colour(kFrameGreen);
const COLORREF kKey = RGB(255, 0, 255);  // the transparent colour of our drawn pictures

// Our drawing of the watch: a strap, a round face and two hands; lit green while its card is
// connected, dim green while it rests, grey otherwise, and a red stroke across without a dock.
void DrawWatch(HDC dc, const RECT& r, WatchLook look) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  const auto X = [&](int v) { return r.left + v * w / 32; };
  const auto Y = [&](int v) { return r.top + v * h / 32; };
  HGDIOBJ old_pen = ::SelectObject(dc, ::GetStockObject(NULL_PEN));
  HBRUSH strap = ::CreateSolidBrush(RGB(60, 60, 60));
  HGDIOBJ old_brush = ::SelectObject(dc, strap);
  ::RoundRect(dc, X(11), Y(0), X(21), Y(32), 6, 6);
  const COLORREF face = look == WatchLook::kLit       ? kGreen
                        : look == WatchLook::kResting ? RGB(70, 150, 70)
                                                      : RGB(160, 170, 166);
  HBRUSH face_brush = ::CreateSolidBrush(face);
  HPEN outline = ::CreatePen(PS_SOLID, std::max(1, w / 20), RGB(0, 0, 0));
  ::SelectObject(dc, face_brush);
  ::SelectObject(dc, outline);
  ::Ellipse(dc, X(4), Y(6), X(28), Y(26));
  ::MoveToEx(dc, X(16), Y(16), nullptr);
  ::LineTo(dc, X(16), Y(10));
  ::MoveToEx(dc, X(16), Y(16), nullptr);
  ::LineTo(dc, X(21), Y(16));
  HPEN stroke = nullptr;
  if (look == WatchLook::kNoDock) {
    stroke = ::CreatePen(PS_SOLID, std::max(2, w / 8), RGB(230, 40, 40));
    ::SelectObject(dc, stroke);
    ::MoveToEx(dc, X(5), Y(27), nullptr);
    ::LineTo(dc, X(27), Y(5));
  }
  ::SelectObject(dc, old_pen);
  ::SelectObject(dc, old_brush);
  for (HGDIOBJ o : std::initializer_list<HGDIOBJ>{strap, face_brush, outline, stroke})
    if (o != nullptr) ::DeleteObject(o);
}

// A picture drawn on the key colour, as an icon whose key pixels are transparent.
template <typename Draw>
HICON MakeIcon(int size, Draw draw) {
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  HBITMAP colour = ::CreateCompatibleBitmap(screen, size, size);
  HGDIOBJ old = ::SelectObject(dc, colour);
  RECT r = {0, 0, size, size};
  HBRUSH key = ::CreateSolidBrush(kKey);
  ::FillRect(dc, &r, key);
  ::DeleteObject(key);
  draw(dc, r);
  HBITMAP mask = ::CreateBitmap(size, size, 1, 1, nullptr);
  HDC mask_dc = ::CreateCompatibleDC(screen);
  HGDIOBJ old_mask = ::SelectObject(mask_dc, mask);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const bool transparent = ::GetPixel(dc, x, y) == kKey;
      ::SetPixel(mask_dc, x, y, transparent ? RGB(255, 255, 255) : RGB(0, 0, 0));
      if (transparent) ::SetPixel(dc, x, y, RGB(0, 0, 0));
    }
  ::SelectObject(mask_dc, old_mask);
  ::SelectObject(dc, old);
  ICONINFO info = {TRUE, 0, 0, mask, colour};
  HICON icon = ::CreateIconIndirect(&info);
  ::DeleteObject(mask);
  ::DeleteObject(colour);
  ::DeleteDC(mask_dc);
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, screen);
  return icon;
}

void Fill(HDC dc, int l, int t, int r, int b, COLORREF c) {
  RECT rect = {l, t, r, b};
  HBRUSH brush = ::CreateSolidBrush(c);
  ::FillRect(dc, &rect, brush);
  ::DeleteObject(brush);
}

void Outline(HDC dc, int l, int t, int r, int b, COLORREF fill, COLORREF edge) {
  HBRUSH brush = ::CreateSolidBrush(fill);
  HPEN pen = ::CreatePen(PS_SOLID, 1, edge);
  HGDIOBJ ob = ::SelectObject(dc, brush), op = ::SelectObject(dc, pen);
  ::Rectangle(dc, l, t, r, b);
  ::SelectObject(dc, ob);
  ::SelectObject(dc, op);
  ::DeleteObject(brush);
  ::DeleteObject(pen);
}

// The tree's 16 x 16 pictures, in the order of its image indexes.
void DrawTreeImage(HDC dc, int image) {
  switch (image) {
    case kImageComputer:
      Outline(dc, 1, 2, 15, 11, RGB(40, 90, 160), RGB(60, 60, 60));
      Fill(dc, 6, 11, 10, 13, RGB(90, 90, 90));
      Fill(dc, 3, 13, 13, 15, RGB(90, 90, 90));
      break;
    case kImageFixedDrive:
    case kImageUnused:
    case kImageNetworkDrive:
    case kImageRamDisk:
    case kImageRemovableDrive: {
      Outline(dc, 1, 5, 15, 12, RGB(200, 200, 200), RGB(80, 80, 80));
      const COLORREF light = image == kImageNetworkDrive ? RGB(40, 90, 220)
                             : image == kImageRamDisk    ? RGB(220, 160, 0)
                             : image == kImageRemovableDrive ? RGB(220, 60, 60)
                                                             : RGB(0, 180, 0);
      Fill(dc, 11, 8, 13, 10, light);
      if (image == kImageNetworkDrive) Fill(dc, 7, 12, 9, 15, RGB(80, 80, 80));
      break;
    }
    case kImageCdRom: {
      HBRUSH brush = ::CreateSolidBrush(RGB(210, 210, 230));
      HGDIOBJ ob = ::SelectObject(dc, brush);
      ::Ellipse(dc, 1, 1, 15, 15);
      ::SelectObject(dc, ob);
      ::DeleteObject(brush);
      Fill(dc, 7, 7, 9, 9, kKey);
      break;
    }
    case kImageFolder:
    case kImageFolderSelected:
      Outline(dc, 1, 3, 7, 6, RGB(230, 190, 60), RGB(150, 110, 20));
      Outline(dc, 1, 5, 15, 14, image == kImageFolderSelected ? RGB(250, 220, 110) : RGB(230, 190, 60),
              RGB(150, 110, 20));
      break;
    case kImageMp3File:
    case kImageOtherFile:
    default:
      Outline(dc, 3, 1, 13, 15, RGB(255, 255, 255), RGB(100, 100, 100));
      if (image == kImageMp3File) {
        Fill(dc, 5, 10, 9, 13, RGB(0, 140, 60));
        Fill(dc, 8, 4, 9, 11, RGB(0, 140, 60));
        Fill(dc, 8, 4, 11, 5, RGB(0, 140, 60));
      }
      break;
  }
}

HIMAGELIST MakeTreeImages() {
  HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, kTreeImageCount, 0);
  HDC screen = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(screen);
  for (int i = 0; i < kTreeImageCount; ++i) {
    HBITMAP bitmap = ::CreateCompatibleBitmap(screen, 16, 16);
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    Fill(dc, 0, 0, 16, 16, kKey);
    DrawTreeImage(dc, i);
    ::SelectObject(dc, old);
    ImageList_AddMasked(list, bitmap, kKey);
    ::DeleteObject(bitmap);
  }
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, screen);
  return list;
}

HFONT Font(int pixels, bool bold) {
  return ::CreateFontW(-pixels, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Arial");
}

// A bitmap button's picture in one of its states, as our drawing of the template's bitmaps.
enum class ButtonState { kUp, kDown, kFocus, kDisabled };
void DrawButtonPicture(HDC dc, const RECT& r, const std::wstring& label, bool round, ButtonState state, HFONT font) {
  Fill(dc, r.left, r.top, r.right, r.bottom, RGB(0, 0, 0));
  const bool down = state == ButtonState::kDown, disabled = state == ButtonState::kDisabled;
  const COLORREF fill = disabled ? RGB(70, 80, 76) : down ? RGB(0, 182, 0) : kFace;
  const COLORREF edge = disabled ? RGB(110, 120, 116) : state == ButtonState::kFocus ? kGreen : RGB(255, 255, 255);
  HBRUSH brush = ::CreateSolidBrush(fill);
  HPEN pen = ::CreatePen(PS_SOLID, 1, edge);
  HGDIOBJ ob = ::SelectObject(dc, brush), op = ::SelectObject(dc, pen);
  if (round)
    ::Ellipse(dc, r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
  else
    ::RoundRect(dc, r.left + 1, r.top + 1, r.right - 1, r.bottom - 1, 9, 9);
  ::SelectObject(dc, ob);
  ::SelectObject(dc, op);
  ::DeleteObject(brush);
  ::DeleteObject(pen);
  HGDIOBJ of = ::SelectObject(dc, font);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, disabled ? RGB(140, 150, 146) : down ? RGB(255, 255, 255) : RGB(0, 0, 0));
  RECT text = r;
  if (down) ::OffsetRect(&text, 1, 1);
  ::DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  ::SelectObject(dc, of);
}

std::wstring WindowText(HWND window) {
  const int n = ::GetWindowTextLengthW(window);
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  ::GetWindowTextW(window, text.data(), n + 1);
  text.resize(static_cast<size_t>(n));
  return text;
}

RECT ChildRect(HWND parent, HWND child) {
  RECT r = {};
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void SetListText(HWND list, int row, int column, const std::wstring& text) {
  LVITEMW item = {};
  item.iSubItem = column;
  item.pszText = const_cast<wchar_t*>(text.c_str());
  ::SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

void InsertListRow(HWND list, int row, const std::wstring& text) {
  LVITEMW item = {};
  item.mask = LVIF_TEXT;
  item.iItem = row;
  item.pszText = const_cast<wchar_t*>(text.c_str());
  ::SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
}

int ColumnFormat(ColumnAlign align) {
  return align == ColumnAlign::kCentre ? LVCFMT_CENTER : align == ColumnAlign::kRight ? LVCFMT_RIGHT : LVCFMT_LEFT;
}

void AddColumn(HWND list, int index, const std::wstring& title, int width, int format) {
  LVCOLUMNW column = {};
  column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
  column.fmt = format;
  column.cx = width;
  column.pszText = const_cast<wchar_t*>(title.c_str());
  ::SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column));
}

// The first show of any window of the process: milliseconds since the process was made.
double MsSinceProcessStart() {
  FILETIME created, exited, kernel, user, now;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  ::GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& f) { return (static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
  return static_cast<double>(ticks(now) - ticks(created)) / 10000.0;
}

}  // namespace

std::wstring WideFromLatin1(const std::string& latin1) { return Utf16(platform::Utf8FromLatin1(latin1)); }

platform::win32::DialogTemplateWriter MainWindowTemplate() {
  platform::win32::DialogTemplateWriter t(WS_POPUP | WS_CLIPCHILDREN | WS_MINIMIZEBOX, kProductName, 0, 0,
                                          kMainWindowWidth, kMainWindowHeight, kMainWindowFont, kMainWindowPointSize);
  using Writer = platform::win32::DialogTemplateWriter;
  for (const TemplateControl& c : kMainTemplate) {
    const DWORD child = WS_CHILD | WS_VISIBLE;
    switch (c.kind) {
      case TemplateKind::kTree:
        t.Add("SysTreeView32", c.id, child | WS_TABSTOP | WS_BORDER | TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT |
              TVS_SHOWSELALWAYS, c.x, c.y, c.width, c.height, "");
        break;
      case TemplateKind::kComboBox:
        t.Add(kComboBoxAtom, c.id, child | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, c.x, c.y, c.width, c.height, "");
        break;
      case TemplateKind::kSongList:
        t.Add("SysListView32", c.id, child | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER,
              c.x, c.y, c.width, c.height, "");
        break;
      case TemplateKind::kInfoView:
        t.Add("SysListView32", c.id, child | WS_TABSTOP | WS_BORDER | LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SINGLESEL |
              LVS_SHOWSELALWAYS, c.x, c.y, c.width, c.height, "");
        break;
      case TemplateKind::kListBox:
        t.Add(kListBoxAtom, c.id, child | WS_TABSTOP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY | LBS_WANTKEYBOARDINPUT |
              LBS_NOINTEGRALHEIGHT, c.x, c.y, c.width, c.height, "");
        break;
      case TemplateKind::kTextLeft:
      case TemplateKind::kTextRight:
      case TemplateKind::kTextCentre: {
        const DWORD align = c.kind == TemplateKind::kTextLeft ? SS_LEFT : c.kind == TemplateKind::kTextRight ? SS_RIGHT : SS_CENTER;
        t.Add(Writer::kStaticClass, c.id, child | align | SS_NOPREFIX | SS_CENTERIMAGE, c.x, c.y, c.width, c.height, c.text);
        break;
      }
      case TemplateKind::kButton:
        t.Add(Writer::kButtonClass, c.id, child | WS_TABSTOP | BS_OWNERDRAW, c.x, c.y, c.width, c.height, c.text);
        break;
      case TemplateKind::kBitmap:
        t.Add(Writer::kStaticClass, c.id, child | SS_OWNERDRAW, c.x, c.y, c.width, c.height, "");
        break;
      case TemplateKind::kFrame:
      case TemplateKind::kEtchedFrame: break;  // painted by the window itself
    }
  }
  return t;
}

MainWindow::MainWindow(CardLibrary& library, WindowOptions options) : library_(library), options_(std::move(options)) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES |
                                                        ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
  ::InitCommonControlsEx(&controls);
  black_ = ::CreateSolidBrush(RGB(0, 0, 0));
  face_ = ::CreateSolidBrush(kFace);
  button_font_ = Font(11, true);
  round_font_ = Font(10, true);
  narrow_font_ = Font(9, true);
  small_font_ = Font(11, false);
  banner_font_ = Font(14, true);
  icons_[0] = MakeIcon(32, [](HDC dc, const RECT& r) { DrawWatch(dc, r, WatchLook::kGrey); });
  icons_[1] = MakeIcon(32, [](HDC dc, const RECT& r) { DrawWatch(dc, r, WatchLook::kLit); });
  core_ = std::make_unique<SongManager>(library_, *this, options_.settings);
  const platform::win32::DialogTemplateWriter t = MainWindowTemplate();
  window_ = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), t.get(), nullptr, &Procedure,
                                         reinterpret_cast<LPARAM>(this));
  if (window_ == nullptr) {
    std::cerr << "zolsync: the main window cannot be made (" << ::GetLastError() << ")\n";
    return;
  }
  Build();
  menus_ = std::make_unique<WatchMenusWin32>(window_, *core_);
  core_->set_copy_maker(&MakeWatchCopy);
  // The about box for KAVRO and the system menu's About; the manual for HELP.
  commands_[kKavroButton] = commands_[kAboutCommand] = [this] { ShowAboutBox(window_); };
  commands_[kHelpButton] = [this] { OpenHelp(window_); };
  // A tree item dragged onto the song list: starting makes it the selection, which analyses it.
  tree_drag_ = std::make_unique<TreeDragWin32>(
      window_, control(kTreeControl),
      [this](HTREEITEM item) {
        TVITEMW data = {};
        data.mask = TVIF_PARAM;
        data.hItem = item;
        if (!TreeView_GetItem(control(kTreeControl), &data)) return false;
        refreshing_ = true;
        ::SendMessageW(control(kTreeControl), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
        refreshing_ = false;
        return core_->OnTreeBeginDrag(static_cast<TreeItemId>(data.lParam));
      },
      [this](const TreeDragWin32::Drop& drop) {
        HWND songs = control(kSongListControl);
        if (drop.target != songs && ::IsChild(songs, drop.target) == FALSE) return;
        const int row = SongRowAt(drop.screen);
        core_->DropSongFile(row == kOutsideSongList ? -1 : row);
        ::InvalidateRect(window_, nullptr, FALSE);
      });
  // A playlist from Explorer dropped on the song list: its files sent from the row it landed on.
  file_drop_ = std::make_unique<FileDropWin32>(
      control(kSongListControl), [this](const std::vector<std::filesystem::path>& files, POINT at) {
        if (files.size() != 1) return;
        ::ClientToScreen(control(kSongListControl), &at);
        const int row = SongRowAt(at);
        // The core's paths are UTF-8 text.
        core_->DropOutsidePlaylist(platform::win32::Utf8(files.front().wstring()), row < 0 ? -1 : row);
        ::InvalidateRect(window_, nullptr, FALSE);
      });
  core_->Initialise(options_.drives, options_.character_folders);
  HWND types = control(kFileTypeControl);
  for (const FileType& type : core_->file_types())
    ::SendMessageW(types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf16(type.description).c_str()));
  ::SendMessageW(types, CB_SETCURSEL, 0, 0);
  FillTree();
  RefreshCharacters();
  RefreshInfo();
  RefreshButtons();
  RefreshIcon();
  RefreshStatus();
  if (g_keys_for == nullptr) {
    g_keys_for = this;
    key_filter_ = ::SetWindowsHookExW(WH_GETMESSAGE, &KeyFilter, nullptr, ::GetCurrentThreadId());
  }
  // The transport tells the core of arriving docks; where it cannot, this look now and then
  // stands in, and only while no dock is open.
  ::SetTimer(window_, kArrivalTimer, kArrivalPollMs, nullptr);
}

MainWindow::~MainWindow() {
  if (key_filter_ != nullptr) ::UnhookWindowsHookEx(key_filter_);
  if (g_keys_for == this) g_keys_for = nullptr;
  // The drags' subclasses go before the windows they serve.
  tree_drag_.reset();
  file_drop_.reset();
  if (window_ != nullptr && ::IsWindow(window_)) {
    ShutDownOnce();
    ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
  if (tree_images_ != nullptr) ImageList_Destroy(tree_images_);
  for (HICON icon : icons_)
    if (icon != nullptr) ::DestroyIcon(icon);
  for (HGDIOBJ o : std::initializer_list<HGDIOBJ>{black_, face_, button_font_, round_font_, narrow_font_, small_font_, banner_font_})
    if (o != nullptr) ::DeleteObject(o);
}

void MainWindow::Show(int how) {
  if (window_ == nullptr) return;
  ::ShowWindow(window_, how);
  ::UpdateWindow(window_);
}

void MainWindow::Build() {
  ::SetWindowTextW(window_, Utf16(kProductName).c_str());
  // The system menu: its style, and "About (&A)..." after a separator.
  ::SetWindowLongPtrW(window_, GWL_STYLE, ::GetWindowLongPtrW(window_, GWL_STYLE) | WS_SYSMENU);
  if (HMENU system = ::GetSystemMenu(window_, FALSE)) {
    ::AppendMenuW(system, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(system, MF_STRING, kAboutCommand, L"About (&A)...");
  }

  HWND songs = control(kSongListControl);
  ::SendMessageW(songs, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  for (size_t i = 0; i < std::size(kSongListColumns); ++i)
    AddColumn(songs, static_cast<int>(i), Utf16(kSongListColumns[i].title), kSongListColumns[i].width,
              ColumnFormat(kSongListColumns[i].align));
  ::SendMessageW(songs, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(kFace));
  ::SendMessageW(songs, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(kFace));

  ::SetWindowSubclass(songs, &SongListKeys, 1, 0);

  HWND tree = control(kTreeControl);
  tree_images_ = MakeTreeImages();
  ::SendMessageW(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(tree_images_));
  ::SendMessageW(tree, TVM_SETBKCOLOR, 0, static_cast<LPARAM>(kFace));

  // The buttons take their pictures' sizes.
  for (const TemplateControl& c : kMainTemplate) {
    if (c.kind != TemplateKind::kButton) continue;
    const ButtonFace* face = FindButtonFace(c.id);
    button_labels_[c.id] = Utf16(face != nullptr ? face->label : c.text);
    ::SetWindowPos(control(c.id), nullptr, 0, 0, c.width, c.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RECT logo = ChildRect(window_, control(kDecorationBitmap));
  ::SetWindowPos(control(kDecorationBitmap), nullptr, logo.left, logo.top, 16, 16, SWP_NOZORDER | SWP_NOACTIVATE);
  ::SendMessageW(control(kBannerBitmap), WM_SETFONT, reinterpret_cast<WPARAM>(banner_font_), FALSE);

  // The information view inside its frame, and MP3TAG under it.
  HWND info = control(kInfoView);
  ::SendMessageW(info, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES,
                 LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  AddColumn(info, 0, L"", kInfoColumnWidths[0], LVCFMT_LEFT);
  AddColumn(info, 1, L"", kInfoColumnWidths[1], LVCFMT_LEFT);
  ::SendMessageW(info, LVM_SETBKCOLOR, 0, static_cast<LPARAM>(kFace));
  ::SendMessageW(info, LVM_SETTEXTBKCOLOR, 0, static_cast<LPARAM>(kFace));
  const TemplateControl* f = FindTemplateControl(kInfoFrame);
  RECT frame = {f->x, f->y, f->x + f->width, f->y + f->height};
  ::MapDialogRect(window_, &frame);
  InsertListRow(info, 0, L"X");
  RECT row = {};
  row.left = LVIR_BOUNDS;
  ::SendMessageW(info, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&row));
  ::SendMessageW(info, LVM_DELETEALLITEMS, 0, 0);
  const int row_height = row.bottom - row.top > 0 ? row.bottom - row.top : 16;
  const TemplateControl* tag = FindTemplateControl(kMp3TagButton);
  const InfoPlacement place = PlaceInfoView({frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top},
                                            row_height, tag->height);
  ::SetWindowPos(info, nullptr, place.view.x, place.view.y, place.view.width, place.view.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  RECT tag_at = ChildRect(window_, control(kMp3TagButton));
  ::SetWindowPos(control(kMp3TagButton), nullptr, tag_at.left, place.button_top, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  // The character list ends above SELECT, as a list of whole rows does, instead of under it.
  RECT characters = ChildRect(window_, control(kCharacterList));
  RECT select = ChildRect(window_, control(kSelectButton));
  ::SetWindowPos(control(kCharacterList), nullptr, 0, 0, characters.right - characters.left,
                 select.top - 3 - characters.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::SendMessageW(control(kStatusLine), WM_SETFONT, reinterpret_cast<WPARAM>(small_font_), FALSE);

  // One tooltip control for the twelve buttons; without it the window works as well.
  tips_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, ::GetModuleHandleW(nullptr),
                            nullptr);
  if (tips_ != nullptr) {
    for (const ButtonFace& b : kButtonFaces) {
      std::wstring tip = Utf16(b.tip);
      TOOLINFOW tool = {};
      tool.cbSize = sizeof tool;
      tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
      tool.hwnd = window_;
      tool.uId = reinterpret_cast<UINT_PTR>(control(b.id));
      tool.lpszText = tip.data();
      ::SendMessageW(tips_, kUser + 50 /* TTM_ADDTOOLW */, 0, reinterpret_cast<LPARAM>(&tool));
    }
  }
}

// The window's keyboard filter, before any loop dispatches a key message: Enter pressed and any
// message of Escape are dropped, so neither closes anything; the rest go through the dialog
// manager, which moves the focus with Tab and the arrows and hands the controls their keys.

LRESULT CALLBACK MainWindow::KeyFilter(int code, WPARAM wparam, LPARAM lparam) {
  auto* message = reinterpret_cast<MSG*>(lparam);
  MainWindow* self = g_keys_for;
  if (code == HC_ACTION && wparam == PM_REMOVE && self != nullptr && self->window_ != nullptr &&
      message->message >= WM_KEYFIRST && message->message <= WM_KEYLAST &&
      (message->hwnd == self->window_ || ::IsChild(self->window_, message->hwnd))) {
    const bool enter = message->message == platform::WM_KEYDOWN && message->wParam == platform::VK_RETURN;
    const bool escape = message->wParam == platform::VK_ESCAPE;
    if (enter || escape || ::IsDialogMessageW(self->window_, message)) message->message = WM_NULL;
  }
  return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

// The song list's right button changes no selection; its release asks the window for a popup
// menu, as the system's context menu message does.
LRESULT CALLBACK MainWindow::SongListKeys(HWND list, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  if (message == WM_RBUTTONDOWN || message == WM_RBUTTONDBLCLK) return 0;
  if (message == WM_RBUTTONUP) {
    POINT at = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
    ::ClientToScreen(list, &at);
    ::SendMessageW(::GetParent(list), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), MAKELPARAM(at.x, at.y));
    return 0;
  }
  return ::DefSubclassProc(list, message, wparam, lparam);
}

INT_PTR CALLBACK MainWindow::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == platform::WM_INITDIALOG) {
    auto* self = reinterpret_cast<MainWindow*>(lparam);
    self->window_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, lparam);
    return FALSE;
  }
  auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  return self != nullptr ? self->Handle(message, wparam, lparam) : FALSE;
}

INT_PTR MainWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  if (filter_) {
    if (const std::optional<INT_PTR> taken = filter_(message, wparam, lparam)) return *taken;
  }
  switch (message) {
    case WM_NCHITTEST:
      // Dragged by any point of its background.
      ::SetWindowLongPtrW(window_, DWLP_MSGRESULT, HTCAPTION);
      return TRUE;
    case WM_CTLCOLORDLG: return reinterpret_cast<INT_PTR>(black_);
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      const int id = ::GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
      ::SetTextColor(dc, id == kStatusLine ? Colour(status_colour_) : id == kBannerBitmap ? kGreen : RGB(255, 255, 255));
      ::SetBkColor(dc, RGB(0, 0, 0));
      return reinterpret_cast<INT_PTR>(black_);
    }
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORBTN: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      ::SetBkColor(dc, kFace);
      ::SetTextColor(dc, RGB(0, 0, 0));
      return reinterpret_cast<INT_PTR>(face_);
    }
    case WM_PAINT:
      Paint();
      return TRUE;
    case WM_DRAWITEM:
      DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case platform::WM_SHOWWINDOW:
      if (wparam != 0 && !shown_once_) {
        shown_once_ = true;
        ::PostMessageW(window_, kFirstShowMessage, 0, 0);
      }
      return FALSE;
    case kFirstShowMessage:
      OnFirstShow();
      return TRUE;
    case kSelectionMessage:
      selection_posted_ = false;
      TakeSongSelection();
      return TRUE;
    case kDropGoneMessage:
      DropGoneTreeItems();
      return TRUE;
    case platform::WM_TIMER:
      if (wparam == kArrivalTimer && shown_once_ && !shut_down_) core_->OnArrivalPoll();
      return TRUE;
    case platform::WM_COMMAND:
      OnCommand(LOWORD(wparam), HIWORD(wparam));
      return TRUE;
    case WM_NOTIFY: {
      const INT_PTR result = OnNotify(*reinterpret_cast<const NMHDR*>(lparam));
      ::SetWindowLongPtrW(window_, DWLP_MSGRESULT, result);
      return TRUE;
    }
    case WM_VKEYTOITEM:
      // F5 in the character list reads the pattern folder again.
      if (LOWORD(wparam) == VK_F5 && reinterpret_cast<HWND>(lparam) == control(kCharacterList)) {
        core_->FillCharacterList();
        return -2;
      }
      return -1;
    case WM_LBUTTONUP:
      if (song_dragging_) {
        song_dragging_ = false;
        ::ReleaseCapture();
        POINT at = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
        ::ClientToScreen(window_, &at);
        const int row = SongRowAt(at);
        if (row != kOutsideSongList) core_->MoveSongTo(row);
        return TRUE;
      }
      return FALSE;
    case WM_CAPTURECHANGED:
      song_dragging_ = false;
      return FALSE;
    case WM_CONTEXTMENU: {
      const auto from = reinterpret_cast<HWND>(wparam);
      const POINT at = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      if (from == control(kInfoView)) {
        ShowInfoMenu(at);
        return TRUE;
      }
      if (from == control(kSongListControl) || from == control(kTreeControl))
        return (context_menu_ ? context_menu_(from, at) : ShowWatchMenu(from, at)) ? TRUE : FALSE;
      return FALSE;
    }
    case WM_HELP:
      // Every help request of the window opens the manual, whatever it asks for.
      if (commands_.count(kHelpButton) != 0) commands_[kHelpButton]();
      return TRUE;
    case WM_SYSCOMMAND:
      // "About (&A)..." runs what the about box gives, when it gives anything.
      if ((wparam & 0xFFF0) == kAboutCommand && commands_.count(kAboutCommand) != 0) {
        commands_[kAboutCommand]();
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      // The system menu's Close and Alt+F4: no question, the shutdown as usual.
      ShutDownOnce();
      ::DestroyWindow(window_);
      return TRUE;
    case platform::WM_DESTROY:
      ShutDownOnce();
      closed_ = true;
      ::KillTimer(window_, kArrivalTimer);
      if (options_.quit_on_destroy) ::PostQuitMessage(0);
      return TRUE;
    default: return FALSE;
  }
}

void MainWindow::ShutDownOnce() {
  if (shut_down_) return;
  shut_down_ = true;
  RECT r = {};
  ::GetWindowRect(window_, &r);
  core_->Shutdown(WindowGeometry{r.left, r.top, r.right - r.left, r.bottom - r.top,
                                 ::IsIconic(window_) != 0 || ::IsZoomed(window_) != 0});
}

void MainWindow::OnFirstShow() {
  const LoadedSettings loaded = core_->OnFirstShow();
  if (loaded.position)
    ::SetWindowPos(window_, HWND_TOP, loaded.position->first, loaded.position->second, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
  RefreshInfo();
}

void MainWindow::OnCommand(int id, int code) {
  if (const auto given = commands_.find(id); given != commands_.end() && given->second) {
    given->second();
    return;
  }
  switch (id) {
    case kListUpButton: core_->MoveSongUp(); return;
    case kListDownButton: core_->MoveSongDown(); return;
    case kToMmcButton: core_->DownloadSong(); return;
    case kDeleteButton: core_->DeleteSongs(); return;
    case kRenewalButton: core_->UpdateWatch(); return;
    case kInitButton: core_->FormatMemory(); return;
    case kSelectButton:
      core_->SelectCharacter(static_cast<int>(::SendMessageW(control(kCharacterList), LB_GETCURSEL, 0, 0)));
      return;
    case kEndButton: core_->ExitApplication(); return;
    case kSmallButton: ::ShowWindow(window_, SW_MINIMIZE); return;
    case kMp3TagButton: core_->ToggleInfoMode(); return;
    case kCopyCommand: CopyInfo(); return;
    case kGenreSwitchCommand: core_->ToggleGenreOffset(); return;
    // KAVRO (the about box) and HELP (the manual) run what SetCommand gives them.
    case kFileTypeControl:
      if (code == CBN_SELCHANGE && !refreshing_) {
        const auto line = ::SendMessageW(control(kFileTypeControl), CB_GETCURSEL, 0, 0);
        if (line < 0) return;
        platform::WaitCursor wait;
        core_->OnFileTypeChanged(static_cast<size_t>(line));
        FillTree();
      }
      return;
    case kCharacterList:
      if (code == LBN_DBLCLK)
        core_->SelectCharacter(static_cast<int>(::SendMessageW(control(kCharacterList), LB_GETCURSEL, 0, 0)));
      return;
    default: return;
  }
}

INT_PTR MainWindow::OnNotify(const NMHDR& header) {
  const int id = static_cast<int>(header.idFrom);
  if (id == kTreeControl) {
    switch (header.code) {
      case TVN_ITEMEXPANDINGW: {
        const auto& n = reinterpret_cast<const NMTREEVIEWW&>(header);
        if ((n.action & TVE_EXPAND) == 0) return FALSE;
        const auto item = static_cast<TreeItemId>(n.itemNew.lParam);
        // The listing and the items one level ahead with redrawing suspended.
        ::SendMessageW(header.hwndFrom, WM_SETREDRAW, FALSE, 0);
        core_->OnTreeItemExpanding(item);
        AddTreeChildren(item);
        if (const songmanager::TreeItem* t = core_->tree().item(item))
          for (TreeItemId child : t->children) AddTreeChildren(child);
        ::SendMessageW(header.hwndFrom, WM_SETREDRAW, TRUE, 0);
        ::InvalidateRect(header.hwndFrom, nullptr, TRUE);
        return FALSE;
      }
      case TVN_SELCHANGEDW: {
        const auto& n = reinterpret_cast<const NMTREEVIEWW&>(header);
        if (!refreshing_ && n.itemNew.hItem != nullptr) core_->OnTreeSelectionChanged(static_cast<TreeItemId>(n.itemNew.lParam));
        return 0;
      }
      case NM_DBLCLK: {
        HTREEITEM selected = TreeView_GetSelection(header.hwndFrom);
        TVITEMW item = {};
        item.mask = TVIF_PARAM;
        item.hItem = selected;
        if (selected != nullptr && TreeView_GetItem(header.hwndFrom, &item))
          core_->OnTreeDoubleClick(static_cast<TreeItemId>(item.lParam));
        return 0;
      }
      case NM_SETFOCUS: {
        HTREEITEM selected = TreeView_GetSelection(header.hwndFrom);
        TVITEMW item = {};
        item.mask = TVIF_PARAM;
        item.hItem = selected;
        if (!core_->pc_file_selected() && selected != nullptr && TreeView_GetItem(header.hwndFrom, &item))
          core_->OnTreeSelectionChanged(static_cast<TreeItemId>(item.lParam));
        return 0;
      }
      // TVN_BEGINDRAG: the tree's drag (drag_drop_win32) sees it first.
      default: return 0;
    }
  }
  if (id == kSongListControl) {
    switch (header.code) {
      case LVN_ITEMCHANGED: {
        const auto& n = reinterpret_cast<const NMLISTVIEW&>(header);
        // One look at the whole selection once the list has told every row's change.
        if (!refreshing_ && (n.uChanged & LVIF_STATE) != 0 &&
            ((n.uOldState ^ n.uNewState) & LVIS_SELECTED) != 0 && !selection_posted_) {
          selection_posted_ = true;
          ::PostMessageW(window_, kSelectionMessage, 0, 0);
        }
        return 0;
      }
      case LVN_KEYDOWN:
        if (reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey == VK_DELETE) core_->DeleteSongs();
        return 0;
      case NM_SETFOCUS:
        if (core_->watch_song_selected()) core_->OnSongSelectionChanged();
        return 0;
      case LVN_BEGINDRAG:
        // A row dragged within the list: only one selected row moves.
        if (core_->selected_rows().size() == 1) {
          song_dragging_ = true;
          ::SetCapture(window_);
          ::SetCursor(::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_SIZENS)));
        }
        return 0;
      default: return 0;
    }
  }
  if (id == kInfoView && header.code == LVN_KEYDOWN) {
    // Ctrl, then C.
    if (reinterpret_cast<const NMLVKEYDOWN&>(header).wVKey == 'C' && (::GetKeyState(VK_CONTROL) & 0x8000) != 0) CopyInfo();
    return 0;
  }
  return 0;
}

int MainWindow::SongRowAt(POINT screen) const {
  HWND songs = control(kSongListControl);
  RECT r;
  ::GetWindowRect(songs, &r);
  if (!::PtInRect(&r, screen)) return kOutsideSongList;
  LVHITTESTINFO hit = {};
  hit.pt = screen;
  ::ScreenToClient(songs, &hit.pt);
  const auto row = ::SendMessageW(songs, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  return row >= 0 && (hit.flags & LVHT_ONITEM) != 0 ? static_cast<int>(row) : -1;
}

void MainWindow::TakeSongSelection() {
  HWND songs = control(kSongListControl);
  std::vector<int> rows;
  for (int r = static_cast<int>(::SendMessageW(songs, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)); r >= 0;
       r = static_cast<int>(::SendMessageW(songs, LVM_GETNEXTITEM, static_cast<WPARAM>(r), LVNI_SELECTED)))
    rows.push_back(r);
  if (rows == core_->selected_rows()) return;
  core_->SetSelectedRows(rows);
  core_->OnSongSelectionChanged();
}

void MainWindow::Paint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(window_, &ps);
  RECT client;
  ::GetClientRect(window_, &client);
  ::FillRect(dc, &client, black_);
  if (::IsIconic(window_)) {  // minimised: the window's icon in the middle
    HICON icon = icons_[IconLook(core_->icon()) == WatchLook::kLit ? 1 : 0];
    ::DrawIcon(dc, (client.right - ::GetSystemMetrics(SM_CXICON)) / 2, (client.bottom - ::GetSystemMetrics(SM_CYICON)) / 2,
               icon);
    ::EndPaint(window_, &ps);
    return;
  }
  const auto frame_of = [&](int id) {
    const TemplateControl* c = FindTemplateControl(id);
    RECT r = {c->x, c->y, c->x + c->width, c->y + c->height};
    ::MapDialogRect(window_, &r);
    return r;
  };
  RECT lower = frame_of(kLowerFrame);
  ::DrawEdge(dc, &lower, EDGE_ETCHED, BF_RECT);
  for (int id : {int{kInfoFrame}, int{kCharacterFrame}}) {
    RECT r = frame_of(id);
    ::DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
  }
  // The selection frames, 2 pixels wide, 2 pixels outside their controls.
  const auto selection = [&](int id, unsigned colour) {
    RECT r = ChildRect(window_, control(id));
    ::InflateRect(&r, 2, 2);
    HBRUSH brush = ::CreateSolidBrush(Colour(colour));
    for (int i = 0; i < 2; ++i) {
      ::FrameRect(dc, &r, brush);
      ::InflateRect(&r, -1, -1);
    }
    ::DeleteObject(brush);
  };
  selection(kTreeControl, TreeFrameColour());
  selection(kSongListControl, SongFrameColour());
  ::EndPaint(window_, &ps);
  if (!painted_) {
    painted_ = true;
    if (options_.report_first_paint) std::fprintf(stderr, "zolsync: first paint %.0f ms after start\n", MsSinceProcessStart());
  }
}

void MainWindow::DrawButton(const DRAWITEMSTRUCT& item) {
  if (item.CtlType == ODT_STATIC) {
    // The logo: the watch in the state the status line tells.
    Fill(item.hDC, item.rcItem.left, item.rcItem.top, item.rcItem.right, item.rcItem.bottom, RGB(0, 0, 0));
    DrawWatch(item.hDC, item.rcItem, logo_look_);
    return;
  }
  if (item.CtlType != ODT_BUTTON) return;
  const int id = static_cast<int>(item.CtlID);
  const ButtonFace* face = FindButtonFace(id);
  const RECT& r = item.rcItem;
  const bool round = face != nullptr && face->round;
  const ButtonState state = (item.itemState & ODS_DISABLED)   ? ButtonState::kDisabled
                            : (item.itemState & ODS_SELECTED) ? ButtonState::kDown
                            : (item.itemState & ODS_FOCUS)    ? ButtonState::kFocus
                                                              : ButtonState::kUp;
  HFONT font = round ? round_font_ : r.right - r.left < 50 ? narrow_font_ : button_font_;
  DrawButtonPicture(item.hDC, r, button_labels_[id], round, state, font);
}

unsigned MainWindow::TreeFrameColour() const { return core_->pc_file_selected() ? kFrameGreen : 0; }
unsigned MainWindow::SongFrameColour() const { return core_->watch_song_selected() ? kFrameGreen : 0; }

// ---- the folder tree ----

HTREEITEM MainWindow::MakeTreeItem(HTREEITEM parent, TreeItemId id) {
  const songmanager::TreeItem* t = core_->tree().item(id);
  if (t == nullptr) return nullptr;
  std::wstring text = Utf16(t->text);
  TVINSERTSTRUCTW insert = {};
  insert.hParent = parent != nullptr ? parent : TVI_ROOT;
  insert.hInsertAfter = TVI_LAST;  // the core's order is the tree's sort
  insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
  insert.item.pszText = text.data();
  insert.item.iImage = t->image;
  insert.item.iSelectedImage = t->selected_image;
  insert.item.lParam = static_cast<LPARAM>(id);
  HTREEITEM item = reinterpret_cast<HTREEITEM>(
      ::SendMessageW(control(kTreeControl), TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
  if (item != nullptr) tree_items_[id] = item;
  return item;
}

void MainWindow::AddTreeChildren(TreeItemId id) {
  const songmanager::TreeItem* t = core_->tree().item(id);
  HTREEITEM parent = TreeItem(id);
  if (t == nullptr || parent == nullptr || tree_children_made_[id]) return;
  if (t->children.empty()) return;  // listed later, when it opens
  tree_children_made_[id] = true;
  for (TreeItemId child : t->children) MakeTreeItem(parent, child);
}

void MainWindow::FillTree() {
  HWND tree = control(kTreeControl);
  refreshing_ = true;
  ::SendMessageW(tree, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  tree_items_.clear();
  tree_children_made_.clear();
  const TreeItemId root = core_->tree().root();
  if (HTREEITEM r = root != 0 ? MakeTreeItem(nullptr, root) : nullptr) {
    AddTreeChildren(root);
    for (TreeItemId drive : core_->tree().item(root)->children) AddTreeChildren(drive);
    ::SendMessageW(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(r));
  }
  ::SendMessageW(tree, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(tree, nullptr, TRUE);
  refreshing_ = false;
}

HTREEITEM MainWindow::TreeItem(TreeItemId id) const {
  const auto it = tree_items_.find(id);
  return it == tree_items_.end() ? nullptr : it->second;
}

void MainWindow::DropGoneTreeItems() {
  std::vector<TreeItemId> gone;
  for (const auto& [id, item] : tree_items_)
    if (core_->tree().item(id) == nullptr) gone.push_back(id);
  refreshing_ = true;
  for (TreeItemId id : gone) {
    const auto it = tree_items_.find(id);
    if (it == tree_items_.end()) continue;
    ::SendMessageW(control(kTreeControl), TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(it->second));
    tree_items_.erase(it);
  }
  // Items below a gone one went with it.
  for (auto it = tree_items_.begin(); it != tree_items_.end();)
    it = core_->tree().item(it->first) == nullptr ? tree_items_.erase(it) : std::next(it);
  refreshing_ = false;
}

// ---- state to controls ----

void MainWindow::Changed(uint32_t changes) {
  if (window_ == nullptr) return;
  if (changes & (kSongListChanged | kSelectionChanged)) RefreshSongList();
  if (changes & kMemoryChanged) {
    ::SetWindowTextW(control(kFreeMemoryText), WideFromLatin1(core_->free_memory_text()).c_str());
    ::SetWindowTextW(control(kTotalMemoryText), WideFromLatin1(core_->total_memory_text()).c_str());
  }
  if (changes & (kButtonsChanged | kSelectionChanged | kFramesChanged | kSongListChanged)) RefreshButtons();
  if (changes & kIconChanged) RefreshIcon();
  if (changes & kInfoChanged) RefreshInfo();
  if (changes & kCharactersChanged) RefreshCharacters();
  if (changes & (kCharactersChanged | kInfoChanged | kFramesChanged | kSelectionChanged)) RefreshCharacterLine();
  if (changes & kFramesChanged) ::InvalidateRect(window_, nullptr, FALSE);
  RefreshStatus();
  // An item the core dropped goes from the tree after the notice that dropped it.
  if (changes & kTreeChanged) ::PostMessageW(window_, kDropGoneMessage, 0, 0);
}

void MainWindow::RefreshSongList() {
  HWND songs = control(kSongListControl);
  const bool was = refreshing_;
  refreshing_ = true;
  const auto& rows = core_->song_rows();
  const int want = static_cast<int>(rows.size());
  int have = static_cast<int>(::SendMessageW(songs, LVM_GETITEMCOUNT, 0, 0));
  while (have > want) ::SendMessageW(songs, LVM_DELETEITEM, static_cast<WPARAM>(--have), 0);
  while (have < want) InsertListRow(songs, have++, L"");
  for (int i = 0; i < want; ++i) {
    const SongRow& row = rows[static_cast<size_t>(i)];
    SetListText(songs, i, 0, WideFromLatin1(row.number));
    SetListText(songs, i, 1, Utf16(row.name));
    SetListText(songs, i, 2, WideFromLatin1(row.size));
    SetListText(songs, i, 3, WideFromLatin1(row.date));
  }
  RefreshSelection();
  refreshing_ = was;
}

void MainWindow::RefreshSelection() {
  HWND songs = control(kSongListControl);
  const bool was = refreshing_;
  refreshing_ = true;
  LVITEMW none = {};
  none.stateMask = LVIS_SELECTED;
  ::SendMessageW(songs, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  for (int r : core_->selected_rows()) {
    LVITEMW on = {};
    on.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    on.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(songs, LVM_SETITEMSTATE, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&on));
  }
  refreshing_ = was;
}

void MainWindow::RefreshInfo() {
  HWND info = control(kInfoView);
  const int selected = static_cast<int>(::SendMessageW(info, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  ::SendMessageW(info, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(info, LVM_DELETEALLITEMS, 0, 0);
  const auto& rows = core_->info_rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    InsertListRow(info, static_cast<int>(i), WideFromLatin1(rows[i].title));
    SetListText(info, static_cast<int>(i), 1, WideFromLatin1(rows[i].value));
  }
  if (selected >= 0 && selected < static_cast<int>(rows.size())) {
    LVITEMW on = {};
    on.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    on.state = LVIS_SELECTED | LVIS_FOCUSED;
    ::SendMessageW(info, LVM_SETITEMSTATE, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(&on));
  }
  ::SendMessageW(info, WM_SETREDRAW, TRUE, 0);
  ::InvalidateRect(info, nullptr, TRUE);
  std::wstring& tag = button_labels_[kMp3TagButton];
  const std::wstring mode = Utf16(core_->info_mode() == InfoMode::kTag ? kTagModeText : kDetailModeText);
  if (tag != mode) {
    tag = mode;
    ::InvalidateRect(control(kMp3TagButton), nullptr, FALSE);
  }
}

void MainWindow::RefreshButtons() {
  for (ControlId id : kStateButtons) ::EnableWindow(control(id), core_->usable(id) ? TRUE : FALSE);
  ::EnableWindow(control(kSelectButton), core_->usable(kSelectButton) ? TRUE : FALSE);
}

void MainWindow::RefreshCharacters() {
  HWND list = control(kCharacterList);
  ::SendMessageW(list, LB_RESETCONTENT, 0, 0);
  for (const CharacterLine& line : core_->character_lines())
    ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf16(line.text).c_str()));
}

// The highlight in the character list is the character of what is selected, or none.
void MainWindow::RefreshCharacterLine() {
  HWND list = control(kCharacterList);
  const int line = core_->character_line();
  if (line != static_cast<int>(::SendMessageW(list, LB_GETCURSEL, 0, 0)))
    ::SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(line), 0);
}

void MainWindow::RefreshIcon() {
  HICON icon = icons_[IconLook(core_->icon()) == WatchLook::kLit ? 1 : 0];
  ::SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  ::SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
}

void MainWindow::RefreshStatus() {
  const WatchState state = core_->watch_state();
  const std::wstring text = WideFromLatin1(core_->status_text());
  HWND line = control(kStatusLine);
  const unsigned colour = StatusColour(!core_->notice().empty(), state == WatchState::kCardConnected);
  if (WindowText(line) != text || colour != status_colour_) {
    status_colour_ = colour;
    ::SetWindowTextW(line, text.c_str());
    ::InvalidateRect(line, nullptr, TRUE);
  }
  const WatchLook look = LogoLook(state);
  if (look != logo_look_) {
    logo_look_ = look;
    ::InvalidateRect(control(kDecorationBitmap), nullptr, FALSE);
  }
}

// ---- the information view, the dock chooser ----

// Menu 143 of the information view.
void MainWindow::ShowInfoMenu(POINT at) {
  HWND info = control(kInfoView);
  const int row = static_cast<int>(::SendMessageW(info, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  RECT r;
  ::GetWindowRect(info, &r);
  if (at.x == -1 && at.y == -1) {  // from the keyboard: at the view's corner
    at = {r.left + 1, r.top + 1};
  }
  // Only strictly inside the view, and with a row selected.
  if (row < 0 || at.x <= r.left || at.x >= r.right - 1 || at.y <= r.top || at.y >= r.bottom - 1) return;
  HMENU menu = ::CreatePopupMenu();
  ::AppendMenuW(menu, MF_STRING, kCopyCommand, Utf16(kCopyMenuText).c_str());
  const bool genre = static_cast<size_t>(row) < core_->info_rows().size() &&
                     core_->info_rows()[static_cast<size_t>(row)].title == kGenreRowTitle;
  ::AppendMenuW(menu, MF_STRING | (genre ? 0 : MF_GRAYED), kGenreSwitchCommand, Utf16(kGenreSwitchText).c_str());
  ::TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_LEFTALIGN | TPM_TOPALIGN, at.x, at.y, 0, window_, nullptr);
  ::DestroyMenu(menu);
}

// The song list's or the tree's popup menu at the point (from the keyboard: at the selection).
bool MainWindow::ShowWatchMenu(HWND from, POINT at) {
  const bool keyboard = at.x == -1 && at.y == -1;
  if (from == control(kSongListControl)) {
    if (keyboard) {
      RECT r;
      ::GetWindowRect(from, &r);
      at = {r.left + 8, r.top + 24};
    }
    return menus_->ShowSongMenu(at) != 0;
  }
  HTREEITEM item = nullptr;
  if (keyboard) {
    item = TreeView_GetSelection(from);
    RECT r = {};
    std::memcpy(&r, &item, sizeof item);  // TVM_GETITEMRECT takes the item in the rectangle
    if (item != nullptr && ::SendMessageW(from, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&r)) != 0) {
      at = {r.left, r.bottom};
      ::ClientToScreen(from, &at);
    }
  } else {
    TVHITTESTINFO hit = {};
    hit.pt = at;
    ::ScreenToClient(from, &hit.pt);
    item = TreeView_HitTest(from, &hit);
  }
  TVITEMW data = {};
  data.mask = TVIF_PARAM;
  data.hItem = item;
  const TreeItemId id = item != nullptr && TreeView_GetItem(from, &data) ? static_cast<TreeItemId>(data.lParam) : 0;
  return menus_->ShowTreeMenu(at, id) != 0;
}

bool MainWindow::Progress(const std::string& label, uint64_t done, uint64_t total) {
  return menus_ == nullptr || menus_->Progress(label, done, total);
}

void MainWindow::ProgressFinished() {
  if (menus_ != nullptr) menus_->ProgressFinished();
}

void MainWindow::CopyInfo() {
  HWND info = control(kInfoView);
  const int row = static_cast<int>(::SendMessageW(info, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  if (row < 0) return;
  const std::wstring value = WideFromLatin1(core_->CopyInfoValue(row));
  if (value.empty() || !::OpenClipboard(window_)) return;
  ::EmptyClipboard();
  const size_t bytes = (value.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    std::copy_n(value.c_str(), value.size() + 1, static_cast<wchar_t*>(::GlobalLock(memory)));
    ::GlobalUnlock(memory);
    // The block is the clipboard's from now on.
    if (::SetClipboardData(CF_UNICODETEXT, memory) == nullptr) ::GlobalFree(memory);
  }
  ::CloseClipboard();
}

namespace {

struct ChooserState {
  const std::vector<std::string>* lines;
  HBRUSH black;
  HBRUSH face;
  HFONT font;
  int chosen = 0;
};

INT_PTR CALLBACK ChooserProcedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<ChooserState*>(::GetWindowLongPtrW(dialog, GWLP_USERDATA));
  switch (message) {
    case platform::WM_INITDIALOG: {
      state = reinterpret_cast<ChooserState*>(lparam);
      ::SetWindowLongPtrW(dialog, GWLP_USERDATA, lparam);
      HWND list = ::GetDlgItem(dialog, kSelectWatchList);
      for (const std::string& line : *state->lines)
        ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideFromLatin1(line).c_str()));
      ::SendMessageW(list, LB_SETCURSEL, 0, 0);
      ::SetWindowPos(::GetDlgItem(dialog, kOk), nullptr, 0, 0, 57, 20, SWP_NOMOVE | SWP_NOZORDER);
      return TRUE;
    }
    case WM_NCHITTEST:
      ::SetWindowLongPtrW(dialog, DWLP_MSGRESULT, HTCAPTION);
      return TRUE;
    case WM_CTLCOLORDLG: return reinterpret_cast<INT_PTR>(state->black);
    case WM_CTLCOLORSTATIC:
      ::SetTextColor(reinterpret_cast<HDC>(wparam), kGreen);
      ::SetBkColor(reinterpret_cast<HDC>(wparam), RGB(0, 0, 0));
      return reinterpret_cast<INT_PTR>(state->black);
    case WM_CTLCOLORLISTBOX:
      ::SetBkColor(reinterpret_cast<HDC>(wparam), kFace);
      return reinterpret_cast<INT_PTR>(state->face);
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      DrawButtonPicture(item.hDC, item.rcItem, Utf16(kOkText), false,
                        (item.itemState & ODS_SELECTED) ? ButtonState::kDown : ButtonState::kUp, state->font);
      return TRUE;
    }
    case platform::WM_COMMAND:
      if (LOWORD(wparam) == kOk) {
        const auto line = ::SendDlgItemMessageW(dialog, kSelectWatchList, LB_GETCURSEL, 0, 0);
        state->chosen = line < 0 ? 0 : static_cast<int>(line);
        ::EndDialog(dialog, kOk);
        return TRUE;
      }
      if (LOWORD(wparam) == platform::IDCANCEL) {
        ::EndDialog(dialog, platform::IDCANCEL);
        return TRUE;
      }
      return FALSE;
    case WM_CLOSE:
      ::EndDialog(dialog, platform::IDCANCEL);
      return TRUE;
    default: return FALSE;
  }
}

}  // namespace

// Dialog 213: several docks, one line each; OK takes the selected line, closing keeps line 0.
int MainWindow::ChooseDock(const std::vector<std::string>& lines) {
  using Writer = platform::win32::DialogTemplateWriter;
  Writer t(WS_POPUP | WS_BORDER | DS_MODALFRAME | DS_CENTER, "", 0, 0, 155, 105, kMainWindowFont, kMainWindowPointSize);
  t.Add(Writer::kStaticClass, kSelectWatchLine, WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX, 10, 8, 135, 10,
        kSelectWatchText);
  t.Add(kListBoxAtom, kSelectWatchList,
        WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, 20, 22, 115, 50,
        "");
  t.Add(Writer::kButtonClass, kOk, WS_CHILD | WS_VISIBLE | BS_OWNERDRAW | WS_TABSTOP, 50, 80, 57, 20, kOkText);
  ChooserState state{&lines, black_, face_, button_font_};
  ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), t.get(), window_, &ChooserProcedure,
                            reinterpret_cast<LPARAM>(&state));
  return state.chosen;
}

void MainWindow::CloseMainWindow() {
  if (window_ == nullptr || !::IsWindow(window_)) return;
  ShutDownOnce();
  ::DestroyWindow(window_);
}

}  // namespace songmanager::win32
