// The system's headers first: their macros of the platform's names go with the undefining after.
#include <windows.h>

#include "songmanager/win32/about_box_win32.hpp"

#include "platform/loadable_module.hpp"
#include "platform/win32/face/dialog_template.hpp"
#include "platform/win32/undefine_sdk_names.hpp"

namespace songmanager::win32 {
namespace {

constexpr UINT kInitDialog = 0x0110, kCommand = 0x0111;
constexpr int kCancel = 2;
// Enter presses OK, the box's default button.
constexpr int kEnter = 1;

COLORREF Colour(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

std::vector<WORD> Template() {
  platform::win32::DialogTemplateWriter out(WS_POPUP | WS_VISIBLE | DS_MODALFRAME | DS_CENTER, kAboutTitle, 0, 0,
                                            kAboutWidth, kAboutHeight, kAboutFont, kAboutPointSize);
  // The texts come in from the versions read; the template holds them as the box first shows.
  for (const AboutText& t : AboutTexts({"1.0", "1.0", "1.0"}))
    out.Add(out.kStaticClass, t.id, WS_CHILD | WS_VISIBLE | SS_NOPREFIX | (t.centred ? SS_CENTER : SS_LEFT), t.x,
            t.y, t.width, t.height, t.text);
  for (const AboutImage& image : kAboutImages) {
    const bool button = image.id != kAboutBitmap;
    out.Add(button ? out.kButtonClass : out.kStaticClass, image.id,
            WS_CHILD | WS_VISIBLE | (button ? WS_TABSTOP | BS_OWNERDRAW : SS_OWNERDRAW), image.x, image.y, 1, 1,
            image.text);
  }
  return out.words();
}

}  // namespace

AboutFiles InstalledAboutFiles() {
  wchar_t program[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(nullptr, program, MAX_PATH);
  const std::filesystem::path running = length > 0 && length < MAX_PATH ? std::filesystem::path(program)
                                                                        : std::filesystem::path();
  return {running, platform::FolderOfRunningProgram() / "zolcard.dll", DockDriverFile()};
}

AboutBoxWin32::AboutBoxWin32(AboutFiles files)
    : versions_(ReadAboutVersions(files)),
      black_(::CreateSolidBrush(Colour(kAboutBackgroundRgb))),
      face_(::CreateSolidBrush(Colour(kFaceRgb))) {}

AboutBoxWin32::~AboutBoxWin32() {
  ::DeleteObject(black_);
  ::DeleteObject(face_);
}

int AboutBoxWin32::Run(HWND owner) {
  const std::vector<WORD> words = Template();
  const INT_PTR result =
      ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(words.data()), owner,
                                &Procedure, reinterpret_cast<LPARAM>(this));
  window_ = nullptr;
  return static_cast<int>(result);
}

void ShowAboutBox(HWND owner) { AboutBoxWin32().Run(owner); }

INT_PTR CALLBACK AboutBoxWin32::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kInitDialog) {
    ::SetWindowLongPtrW(window, DWLP_USER, lparam);
    reinterpret_cast<AboutBoxWin32*>(lparam)->window_ = window;
  }
  auto* self = reinterpret_cast<AboutBoxWin32*>(::GetWindowLongPtrW(window, DWLP_USER));
  return self == nullptr ? FALSE : self->Handle(message, wparam, lparam);
}

// The versions into their controls; the buttons and the picture at their bitmaps' sizes.
void AboutBoxWin32::Place() {
  for (const AboutText& t : AboutTexts(versions_))
    ::SetDlgItemTextW(window_, t.id, platform::win32::Utf16(t.text).c_str());
  for (const AboutImage& image : kAboutImages) {
    RECT at = {image.x, image.y, 0, 0};
    ::MapDialogRect(window_, &at);
    ::SetWindowPos(::GetDlgItem(window_, image.id), nullptr, at.left, at.top, image.width_px, image.height_px,
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
}

INT_PTR AboutBoxWin32::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kInitDialog:
      Place();
      ::SetFocus(::GetDlgItem(window_, kAboutOkButton));
      return FALSE;  // the focus is set
    case WM_NCHITTEST:
      // Any point of the box's own background drags it; its buttons answer for themselves.
      ::SetWindowLongPtrW(window_, DWLP_MSGRESULT, HTCAPTION);
      return TRUE;
    case WM_CTLCOLORDLG:
      return reinterpret_cast<INT_PTR>(black_);
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      ::SetTextColor(dc, Colour(kAboutTextRgb));
      ::SetBkColor(dc, Colour(kAboutBackgroundRgb));
      return reinterpret_cast<INT_PTR>(black_);
    }
    case WM_CTLCOLORBTN:
      ::SetBkColor(reinterpret_cast<HDC>(wparam), Colour(kFaceRgb));
      return reinterpret_cast<INT_PTR>(face_);
    case WM_DRAWITEM:
      Draw(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    case kCommand: {
      const int id = LOWORD(wparam);
      if (id == kAboutOkButton || id == kAboutEndButton || id == kCancel || id == kEnter) {
        ::EndDialog(window_, id == kEnter ? kAboutOkButton : id);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// The buttons and the picture as their bitmaps would show them: OK a face-coloured key that
// looks pressed while held, END a round close key, the picture a watch face.
void AboutBoxWin32::Draw(const DRAWITEMSTRUCT& item) const {
  HDC dc = item.hDC;
  RECT r = item.rcItem;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const int saved = ::SaveDC(dc);
  ::FillRect(dc, &r, black_);
  if (item.CtlID == kAboutBitmap) {
    HPEN green = ::CreatePen(PS_SOLID, 2, Colour(kAboutTextRgb));
    ::SelectObject(dc, green);
    ::SelectObject(dc, ::GetStockObject(NULL_BRUSH));
    ::Ellipse(dc, r.left + 3, r.top + 3, r.right - 3, r.bottom - 3);
    const int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
    ::MoveToEx(dc, cx, cy, nullptr);
    ::LineTo(dc, cx, r.top + 9);
    ::MoveToEx(dc, cx, cy, nullptr);
    ::LineTo(dc, r.right - 11, cy + 3);
    ::RestoreDC(dc, saved);
    ::DeleteObject(green);
    return;
  }
  HBRUSH face = ::CreateSolidBrush(pressed ? RGB(150, 200, 180) : Colour(kFaceRgb));
  HPEN edge = ::CreatePen(PS_SOLID, 1, Colour(kAboutTextRgb));
  ::SelectObject(dc, face);
  ::SelectObject(dc, edge);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextColor(dc, RGB(0, 0, 0));
  ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(item.hwndItem, WM_GETFONT, 0, 0)));
  if (item.CtlID == kAboutEndButton) {
    ::Ellipse(dc, r.left, r.top, r.right, r.bottom);
    HPEN cross = ::CreatePen(PS_SOLID, 2, RGB(0, 0, 0));
    ::SelectObject(dc, cross);
    const int d = (r.right - r.left) / 3;
    ::MoveToEx(dc, r.left + d, r.top + d, nullptr);
    ::LineTo(dc, r.right - d, r.bottom - d);
    ::MoveToEx(dc, r.right - d, r.top + d, nullptr);
    ::LineTo(dc, r.left + d, r.bottom - d);
    ::SelectObject(dc, edge);
    ::DeleteObject(cross);
  } else {
    ::RoundRect(dc, r.left, r.top, r.right, r.bottom, 8, 8);
    if (pressed) ::OffsetRect(&r, 1, 1);
    ::DrawTextW(dc, L"OK", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  }
  if ((item.itemState & ODS_FOCUS) != 0) {
    RECT focus = item.rcItem;
    ::InflateRect(&focus, -3, -3);
    if (item.CtlID == kAboutOkButton) ::DrawFocusRect(dc, &focus);
  }
  ::RestoreDC(dc, saved);
  ::DeleteObject(face);
  ::DeleteObject(edge);
}

}  // namespace songmanager::win32
