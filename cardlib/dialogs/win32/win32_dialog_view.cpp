// The system's headers first: their macros of the platform's names go with the undefining after.
#include <windows.h>
#include <commctrl.h>

#include "cardlib/dialogs/win32/win32_dialog_view.hpp"

#include <cmath>

#include "platform/win32/face/dialog_template.hpp"

namespace cardlib::win32 {
namespace {

constexpr UINT_PTR kAnimationTimer = 1;
constexpr UINT kFrameMs = 90;
constexpr int kFrames = 24;
// The progress bar's messages; the SDK spells them over WM_USER, which is the platform's here.
constexpr UINT kProgressSetPosition = platform::WM_USER + 2;   // PBM_SETPOS
constexpr UINT kProgressSetRange32 = platform::WM_USER + 6;    // PBM_SETRANGE32

COLORREF Colour(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

}  // namespace

std::vector<WORD> SystemDialogTemplate(const DialogTemplate& t) {
  DWORD style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_CENTER;
  if (t.system_menu) style |= WS_SYSMENU;
  platform::win32::DialogTemplateWriter out(style, t.caption, t.x, t.y, t.width, t.height, t.font, t.point_size);
  for (const DialogControl& c : t.controls) {
    DWORD item = WS_CHILD | WS_VISIBLE;
    switch (c.kind) {
      case DialogControlKind::StaticText: item |= SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE; break;
      case DialogControlKind::Animation: item |= SS_OWNERDRAW; break;
      case DialogControlKind::Icon: item |= SS_ICON; break;
      case DialogControlKind::PushButton: item |= WS_TABSTOP | BS_PUSHBUTTON; break;
      case DialogControlKind::ProgressBar: break;
    }
    const bool texted = c.kind == DialogControlKind::StaticText || c.kind == DialogControlKind::PushButton;
    if (c.kind == DialogControlKind::ProgressBar)
      out.Add("msctls_progress32", c.id, item, c.x, c.y, c.width, c.height, "");
    else
      out.Add(c.kind == DialogControlKind::PushButton ? out.kButtonClass : out.kStaticClass, c.id, item, c.x, c.y,
              c.width, c.height, texted ? c.text : "");
  }
  return out.words();
}

Win32DialogView::Win32DialogView() {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
}

Win32DialogView::~Win32DialogView() { Close(); }

void Win32DialogView::Open(platform::WindowHandle dialog, platform::WindowHandle, const DialogTemplate& t) {
  Close();
  dialog_ = dialog;
  back_ = Colour(t.background_rgb);
  text_ = Colour(t.text_rgb);
  background_ = ::CreateSolidBrush(back_);
  const std::vector<WORD> system_template = SystemDialogTemplate(t);
  window_ = ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr),
                                         reinterpret_cast<LPCDLGTEMPLATEW>(system_template.data()),
                                         ::GetActiveWindow(), &Procedure, reinterpret_cast<LPARAM>(this));
  if (window_ == nullptr) return;
  for (const DialogControl& c : t.controls) {
    HWND control = ::GetDlgItem(window_, c.id);
    if (c.kind == DialogControlKind::Icon)
      ::SendMessageW(control, STM_SETICON, reinterpret_cast<WPARAM>(::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION))), 0);
    // Keys reach the controller, not the system's dialog manager.
    ::SetWindowSubclass(control, &KeyFilter, 1, reinterpret_cast<DWORD_PTR>(this));
  }
  ::ShowWindow(window_, SW_SHOW);
  ::UpdateWindow(window_);
}

void Win32DialogView::PlayAnimation(int control, int) {
  if (window_ == nullptr) return;
  animations_.push_back(control);
  frame_ = 0;
  ::SetTimer(window_, kAnimationTimer, kFrameMs, nullptr);
}

void Win32DialogView::StopAnimation(int control) {
  std::erase(animations_, control);
  if (animations_.empty() && window_ != nullptr) ::KillTimer(window_, kAnimationTimer);
}

void Win32DialogView::SetText(int control, const std::string& text) {
  if (window_ != nullptr) ::SetDlgItemTextW(window_, control, platform::win32::Utf16(text).c_str());
}

void Win32DialogView::SetProgressRange(int control, uint32_t range) {
  if (window_ != nullptr) ::SendDlgItemMessageW(window_, control, kProgressSetRange32, 0, static_cast<LPARAM>(range));
}

void Win32DialogView::SetProgressPosition(int control, uint32_t position) {
  if (window_ != nullptr) ::SendDlgItemMessageW(window_, control, kProgressSetPosition, position, 0);
}

void Win32DialogView::Close() {
  if (window_ != nullptr) {
    ::SetWindowLongPtrW(window_, DWLP_USER, 0);
    ::DestroyWindow(window_);
    window_ = nullptr;
  }
  if (background_ != nullptr) {
    ::DeleteObject(background_);
    background_ = nullptr;
  }
  animations_.clear();
  dialog_ = 0;
}

INT_PTR CALLBACK Win32DialogView::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == platform::WM_INITDIALOG) {
    ::SetWindowLongPtrW(window, DWLP_USER, lparam);
    return TRUE;
  }
  auto* self = reinterpret_cast<Win32DialogView*>(::GetWindowLongPtrW(window, DWLP_USER));
  return self == nullptr ? FALSE : self->Handle(message, wparam, lparam);
}

LRESULT CALLBACK Win32DialogView::KeyFilter(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR,
                                            DWORD_PTR self_value) {
  auto* self = reinterpret_cast<Win32DialogView*>(self_value);
  const bool key = wparam == platform::VK_ESCAPE || wparam == platform::VK_RETURN;
  if (message == platform::WM_KEYDOWN && key) {
    platform::PostMessage(self->dialog_, platform::WM_KEYDOWN, static_cast<uint32_t>(wparam), 0);
    return 0;
  }
  if (message == WM_CHAR && key) return 0;  // no beep for the key the controller took
  if (message == WM_GETDLGCODE) return DLGC_WANTALLKEYS | ::DefSubclassProc(window, message, wparam, lparam);
  return ::DefSubclassProc(window, message, wparam, lparam);
}

INT_PTR Win32DialogView::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CTLCOLORDLG:
      return reinterpret_cast<INT_PTR>(background_);
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      ::SetTextColor(dc, text_);
      ::SetBkColor(dc, back_);
      return reinterpret_cast<INT_PTR>(background_);
    }
    case platform::WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED && lparam != 0)
        platform::PostMessage(dialog_, platform::WM_COMMAND, LOWORD(wparam), 0);
      return TRUE;
    case WM_CLOSE:
      platform::PostMessage(dialog_, platform::WM_COMMAND, static_cast<uint32_t>(platform::IDCANCEL), 0);
      return TRUE;
    case platform::WM_TIMER:
      if (wparam == kAnimationTimer) {
        frame_ = (frame_ + 1) % kFrames;
        for (int control : animations_) ::InvalidateRect(::GetDlgItem(window_, control), nullptr, FALSE);
      }
      return TRUE;
    case WM_DRAWITEM:
      DrawAnimation(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    default:
      return FALSE;
  }
}

// The computer at the left, the watch at the right with its hand turning, and dots running from
// one to the other, the lit one moving on with the frames.
void Win32DialogView::DrawAnimation(const DRAWITEMSTRUCT& item) const {
  HDC dc = item.hDC;
  const RECT r = item.rcItem;
  ::FillRect(dc, &r, background_);
  const int h = r.bottom - r.top, top = r.top;
  HPEN ink = ::CreatePen(PS_SOLID, 1, text_);
  HGDIOBJ old_pen = ::SelectObject(dc, ink);
  HGDIOBJ old_brush = ::SelectObject(dc, background_);
  const int screen_right = r.left + 2 + h * 9 / 10;
  ::RoundRect(dc, r.left + 2, top + h / 8, screen_right, top + h * 7 / 10, 3, 3);
  ::MoveToEx(dc, (r.left + 2 + screen_right) / 2, top + h * 7 / 10, nullptr);
  ::LineTo(dc, (r.left + 2 + screen_right) / 2, top + h * 9 / 10);
  const int radius = h * 34 / 100, cx = r.right - radius - 4, cy = top + h / 2;
  ::Ellipse(dc, cx - radius, cy - radius, cx + radius, cy + radius);
  const double angle = 2 * 3.14159265358979 * frame_ / kFrames;
  ::MoveToEx(dc, cx, cy, nullptr);
  ::LineTo(dc, cx + static_cast<int>(radius * 0.75 * std::sin(angle)), cy - static_cast<int>(radius * 0.75 * std::cos(angle)));
  const int from = screen_right + 6, to = cx - radius - 6, dots = 8;
  HBRUSH lit = ::CreateSolidBrush(RGB(0x39, 0xB5, 0xE8));
  HBRUSH dim = ::CreateSolidBrush(RGB(0x66, 0x66, 0x66));
  ::SelectObject(dc, ::GetStockObject(NULL_PEN));
  for (int i = 0; i < dots; ++i) {
    const int x = from + (to - from) * i / (dots - 1);
    const bool on = i == frame_ * dots / kFrames;
    const int d = on ? h / 8 : h / 12;
    ::SelectObject(dc, on ? lit : dim);
    ::Ellipse(dc, x - d, cy - d, x + d, cy + d);
  }
  ::SelectObject(dc, old_brush);
  ::SelectObject(dc, old_pen);
  ::DeleteObject(lit);
  ::DeleteObject(dim);
  ::DeleteObject(ink);
}

DialogViewFactory Win32DialogViews() {
  return []() -> std::unique_ptr<DialogView> { return std::make_unique<Win32DialogView>(); };
}

}  // namespace cardlib::win32
