// The system's headers first: their macros of the platform's names go with the undefining after.
#include <windows.h>
#include <commctrl.h>

#include "patterneditor/win32/win32_editor_window.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "patterneditor/core/editor_messages.hpp"
#include "patterneditor/core/pictures.hpp"
#include "patterneditor/core/raster_canvas.hpp"

namespace pattern::win32 {

namespace {

// The tooltip control's messages; the SDK spells them over WM_USER, which is the platform's here.
constexpr UINT kTooltipAddTool = platform::WM_USER + 4;  // TTM_ADDTOOLA
constexpr UINT kKeyDown = platform::WM_KEYDOWN;
constexpr UINT_PTR kEnterSubclass = 1;

Point ClientPoint(LPARAM lparam) {
  return {static_cast<short>(LOWORD(lparam)), static_cast<short>(HIWORD(lparam))};
}

COLORREF Colour(Rgb c) { return RGB(c.r, c.g, c.b); }

RECT SystemRect(const Rect& r) { return {r.left, r.top, r.right, r.bottom}; }

// A top-down 32-bit bitmap holding a picture's pixels.
HBITMAP BitmapOf(const RasterCanvas& picture) {
  BITMAPINFO info = {};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), picture.width(), -picture.height(), 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr)
    std::memcpy(bits, picture.pixels(), static_cast<size_t>(picture.width()) * static_cast<size_t>(picture.height()) * 4);
  return bitmap;
}

HICON IconOf(const RasterCanvas& picture) {
  HBITMAP colour = BitmapOf(picture);
  const std::vector<uint8_t> opaque(static_cast<size_t>((picture.width() + 15) / 16 * 2 * picture.height()), 0);
  HBITMAP mask = ::CreateBitmap(picture.width(), picture.height(), 1, 1, opaque.data());
  ICONINFO info = {TRUE, 0, 0, mask, colour};
  HICON icon = ::CreateIconIndirect(&info);
  ::DeleteObject(mask);
  ::DeleteObject(colour);
  return icon;
}

std::string ClassName(HWND window) {
  char name[64] = {};
  ::GetClassNameA(window, name, sizeof name);
  return name;
}

// Push buttons take Enter as a click: the window has no dialog manager to do it for them.
LRESULT CALLBACK EnterClicks(HWND window, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
  if (message == kKeyDown && wparam == platform::VK_RETURN) {
    ::SendMessageA(window, BM_CLICK, 0, 0);
    return 0;
  }
  return ::DefSubclassProc(window, message, wparam, lparam);
}

// The windows whose keys the keyboard filter looks at (editor and palette), for the thread's hook.
std::vector<HWND>& FilteredWindows() {
  static std::vector<HWND> windows;
  return windows;
}
HHOOK g_filter_hook = nullptr;

// Every message the thread takes from its queue, before it is dispatched.
LRESULT CALLBACK KeyboardFilter(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HC_ACTION && wparam == PM_REMOVE) {
    MSG* message = reinterpret_cast<MSG*>(lparam);
    if (message->message == kKeyDown && message->hwnd != nullptr) {
      const HWND root = ::GetAncestor(message->hwnd, GA_ROOT);
      const auto& windows = FilteredWindows();
      if (std::find(windows.begin(), windows.end(), root) != windows.end() &&
          !KeyPassesFilter(static_cast<uint32_t>(message->wParam), ClassName(message->hwnd)))
        message->message = WM_NULL;
    }
  }
  return ::CallNextHookEx(g_filter_hook, code, wparam, lparam);
}

void Filter(HWND window) {
  if (FilteredWindows().empty()) g_filter_hook = ::SetWindowsHookExA(WH_GETMESSAGE, &KeyboardFilter, nullptr, ::GetCurrentThreadId());
  FilteredWindows().push_back(window);
}

void Unfilter(HWND window) {
  std::erase(FilteredWindows(), window);
  if (FilteredWindows().empty() && g_filter_hook != nullptr) {
    ::UnhookWindowsHookEx(g_filter_hook);
    g_filter_hook = nullptr;
  }
}

DialogBaseUnits MeasureBaseUnits(HFONT font) {
  HDC dc = ::GetDC(nullptr);
  HGDIOBJ old = ::SelectObject(dc, font);
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  SIZE size = {};
  ::GetTextExtentPoint32A(dc, kLetters, 52, &size);
  TEXTMETRICA metrics = {};
  ::GetTextMetricsA(dc, &metrics);
  ::SelectObject(dc, old);
  ::ReleaseDC(nullptr, dc);
  return BaseUnitsFromFont(size.cx, metrics.tmHeight);
}

// The editor's file dialogs over the system's.
class Win32PatternDialogs final : public FileDialogPort {
 public:
  explicit Win32PatternDialogs(const HWND& owner) : owner_(owner) {}
  std::optional<FileChoice> Choose(const FileDialogRequest& request) override {
    const auto chosen = platform::win32::ChooseFile(
        owner_, {request.save, request.filter, request.default_extension, request.start_folder, ""});
    if (!chosen) return std::nullopt;
    return FileChoice{*chosen, chosen->filename().string()};
  }

 private:
  const HWND& owner_;
};

void Register(const char* name, WNDPROC procedure, HICON icon) {
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ::GetModuleHandleA(nullptr);
  window_class.lpszClassName = name;
  window_class.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.hIcon = icon;
  ::RegisterClassA(&window_class);  // fails harmlessly when the class is there already
}

template <typename T>
T* Self(HWND window) {
  return reinterpret_cast<T*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
}

struct AboutState {
  std::string version;
  int width, height;
  HFONT font;
  HBITMAP picture;
  HWND owner;
};

INT_PTR CALLBACK AboutProcedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == platform::WM_INITDIALOG) {
    const auto* s = reinterpret_cast<const AboutState*>(lparam);
    RECT frame = {0, 0, s->width, s->height};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongA(dialog, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongA(dialog, GWL_EXSTYLE)));
    RECT owner = {};
    ::GetWindowRect(s->owner, &owner);
    const int w = frame.right - frame.left, h = frame.bottom - frame.top;
    ::SetWindowPos(dialog, nullptr, owner.left + (owner.right - owner.left - w) / 2,
                   owner.top + (owner.bottom - owner.top - h) / 2, w, h, SWP_NOZORDER);
    const AboutLayout parts = AboutBoxLayout(s->width, s->height);
    auto make = [&](const char* kind, const char* text, DWORD kind_style, int id, const Rect& r) {
      HWND control = ::CreateWindowExA(0, kind, text, WS_CHILD | WS_VISIBLE | kind_style, r.left, r.top,
                                       r.right - r.left, r.bottom - r.top, dialog,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                       ::GetModuleHandleA(nullptr), nullptr);
      ::SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(s->font), FALSE);
      return control;
    };
    HWND image = make("STATIC", nullptr, SS_BITMAP, kAboutPictureControl, parts.picture);
    ::SendMessageA(image, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(s->picture));
    make("STATIC", kProgramName, SS_LEFT | SS_NOPREFIX, kAboutNameControl, parts.name);
    make("STATIC", kAboutVersionLabel, SS_LEFT | SS_NOPREFIX, kAboutLabelControl, parts.label);
    make("STATIC", s->version.c_str(), SS_LEFT | SS_NOPREFIX, kAboutVersionControl, parts.version);
    HWND ok = make("BUTTON", "OK", WS_TABSTOP | BS_DEFPUSHBUTTON, platform::IDOK, parts.ok);
    ::SetFocus(ok);
    return FALSE;
  }
  if (message == platform::WM_COMMAND && (LOWORD(wparam) == platform::IDOK || LOWORD(wparam) == platform::IDCANCEL)) {
    ::EndDialog(dialog, LOWORD(wparam));
    return TRUE;
  }
  return FALSE;
}

}  // namespace

// The core's canvas in a bitmap of the window's client size, drawn with GDI; every change marks
// its area of the window for repainting.
class GdiCanvas final : public Canvas {
 public:
  GdiCanvas(int width, int height, Rgb background, const HWND& window)
      : width_(width), height_(height), window_(window) {
    BITMAPINFO info = {};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    HDC screen = ::GetDC(nullptr);
    dc_ = ::CreateCompatibleDC(screen);
    ::ReleaseDC(nullptr, screen);
    bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_), nullptr, 0);
    old_ = ::SelectObject(dc_, bitmap_);
    FillRect({0, 0, width, height}, background);
  }
  ~GdiCanvas() override {
    ::SelectObject(dc_, old_);
    ::DeleteObject(bitmap_);
    ::DeleteDC(dc_);
    for (auto& [colour, brush] : brushes_) ::DeleteObject(brush);
  }
  GdiCanvas(const GdiCanvas&) = delete;
  GdiCanvas& operator=(const GdiCanvas&) = delete;

  void FillRect(const Rect& rect, Rgb colour) override {
    const RECT r = SystemRect(rect);
    ::FillRect(dc_, &r, Brush(colour));
    if (window_ != nullptr) ::InvalidateRect(window_, &r, FALSE);
  }
  void Line(Point a, Point b, int width, Rgb colour) override { FillRect(PenLineArea(a, b, width), colour); }

  void Blit(HDC target, const RECT& area) const {
    ::BitBlt(target, area.left, area.top, area.right - area.left, area.bottom - area.top, dc_, area.left, area.top,
             SRCCOPY);
  }
  Rgb At(Point p) const {
    if (p.x < 0 || p.y < 0 || p.x >= width_ || p.y >= height_ || bits_ == nullptr) return {};
    ::GdiFlush();
    const uint32_t v = bits_[static_cast<size_t>(p.y) * static_cast<size_t>(width_) + static_cast<size_t>(p.x)];
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  }

 private:
  HBRUSH Brush(Rgb colour) {
    const uint32_t key = (uint32_t{colour.r} << 16) | (uint32_t{colour.g} << 8) | colour.b;
    HBRUSH& brush = brushes_[key];
    if (brush == nullptr) brush = ::CreateSolidBrush(Colour(colour));
    return brush;
  }

  int width_, height_;
  const HWND& window_;
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  uint32_t* bits_ = nullptr;
  std::map<uint32_t, HBRUSH> brushes_;
};

Win32EditorWindow::Win32EditorWindow(Win32WindowOptions options) {
  INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);
  HDC screen = ::GetDC(nullptr);
  const int pixels_per_inch = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  font_ = ::CreateFontA(-::MulDiv(9, pixels_per_inch, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial");
  layout_ = ComputeEditorLayout(FitDrawingAreas(MeasureBaseUnits(font_)));
  icon_ = IconOf(WindowIconPicture(32));
  small_icon_ = IconOf(WindowIconPicture(16));
  Register(kEditorClass, &EditorProcedure, icon_);
  Register(kPaletteClass, &PaletteProcedure, nullptr);

  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
  const DWORD ex_style = WS_EX_DLGMODALFRAME;
  HMENU bar = ::CreateMenu();
  std::map<std::string, HMENU> menus;
  for (const MenuItem& item : kEditorMenu) {
    HMENU& menu = menus[item.menu];
    if (menu == nullptr) {
      menu = ::CreatePopupMenu();
      ::AppendMenuA(bar, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(menu), item.menu);
    }
    if (item.text == nullptr) ::AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    else ::AppendMenuA(menu, MF_STRING, static_cast<UINT_PTR>(item.command), item.text);
  }
  RECT frame = {0, 0, layout_.client_width, layout_.client_height};
  ::AdjustWindowRectEx(&frame, style, TRUE, ex_style);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  const int x = std::max(0, (::GetSystemMetrics(SM_CXSCREEN) - width) / 2);
  const int y = std::max(0, (::GetSystemMetrics(SM_CYSCREEN) - height) / 2);
  window_ = ::CreateWindowExA(ex_style, kEditorClass, kProgramName, style, x, y, width, height, nullptr, bar,
                              ::GetModuleHandleA(nullptr), this);
  ::SendMessageA(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
  ::SendMessageA(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
  // The canvas has the layout's size, as the core draws to it; the window's client area is made
  // that size above.
  canvas_ = std::make_unique<GdiCanvas>(layout_.client_width, layout_.client_height, kDialogGrey, window_);

  platform::MessageBoxPort* messages = options.messages;
  if (messages == nullptr) {
    own_messages_ = std::make_unique<platform::win32::Win32MessageBox>(window_);
    messages = own_messages_.get();
  }
  FileDialogPort* dialogs = options.dialogs;
  if (dialogs == nullptr) {
    own_dialogs_ = std::make_unique<Win32PatternDialogs>(window_);
    dialogs = own_dialogs_.get();
  }
  timer_window_ = std::make_unique<platform::MessageWindow>([this](const platform::Message& m) {
    if (m.message == platform::WM_TIMER) editor_->TimerTick();
  });
  editor_ = std::make_unique<Editor>(EditorPorts{*canvas_, *this, *dialogs, *this, *messages}, options.folders);
  editor_->Show(layout_);
  tooltips_ = ::CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr,
                                ::GetModuleHandleA(nullptr), nullptr);
  MakeControls();
  Filter(window_);
}

Win32EditorWindow::~Win32EditorWindow() {
  if (editor_->preview().running()) editor_->StopPreview();
  if (palette_ != nullptr) {
    Unfilter(palette_);
    ::SetWindowLongPtrA(palette_, GWLP_USERDATA, 0);
    ::DestroyWindow(palette_);
  }
  Unfilter(window_);
  ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
  ::DestroyWindow(window_);
  window_ = nullptr;
  for (auto& [image, bitmap] : pictures_) ::DeleteObject(bitmap);
  ::DestroyIcon(icon_);
  ::DestroyIcon(small_icon_);
  ::DeleteObject(font_);
}

void Win32EditorWindow::MakeControls() {
  for (const ControlTemplate& control : kEditorControls) {
    if (control.kind != ControlKind::PushButton) continue;  // the frames are painted
    const Rect r = ControlRect(control, layout_.base);
    HWND b = ::CreateWindowExA(0, "BUTTON", control.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                               r.left, r.top, r.right - r.left, r.bottom - r.top, window_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)), ::GetModuleHandleA(nullptr),
                               nullptr);
    ::SendMessageA(b, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    ::SetWindowSubclass(b, &EnterClicks, kEnterSubclass, 0);
    buttons_[control.id] = b;
    AddTooltip(b, control.tooltip);
  }
}

void Win32EditorWindow::MakePalette() {
  const DWORD style = WS_POPUP | WS_CAPTION;
  const DWORD ex_style = WS_EX_TOOLWINDOW;
  const int width = DialogToPixelsX(kPaletteDialogWidth, layout_.base);
  const int height = DialogToPixelsY(kPaletteDialogHeight, layout_.base);
  RECT frame = {0, 0, width, height};
  ::AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  // Owned by the editor, so that it stays above it.
  palette_ = ::CreateWindowExA(ex_style, kPaletteClass, "", style, 0, 0, frame.right - frame.left,
                               frame.bottom - frame.top, window_, nullptr, ::GetModuleHandleA(nullptr), this);
  for (size_t index = 0; index < kPaletteTools.size(); ++index) {
    const PaletteTool& tool = kPaletteTools[index];
    const Rect r = PaletteButtonRect(static_cast<int>(index), width, height);
    HWND b = ::CreateWindowExA(0, "BUTTON", "", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | BS_BITMAP | BS_FLAT, r.left,
                               r.top, r.right - r.left, r.bottom - r.top, palette_,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(tool.control)),
                               ::GetModuleHandleA(nullptr), nullptr);
    palette_buttons_[tool.control] = b;
    AddTooltip(b, tool.tip);
  }
  Filter(palette_);
}

void Win32EditorWindow::AddTooltip(HWND control, const char* text) {
  if (tooltips_ == nullptr || text == nullptr) return;
  TTTOOLINFOA tool = {};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = ::GetParent(control);
  tool.uId = reinterpret_cast<UINT_PTR>(control);
  tool.lpszText = const_cast<char*>(text);
  ::SendMessageA(tooltips_, kTooltipAddTool, 0, reinterpret_cast<LPARAM>(&tool));
}

HBITMAP Win32EditorWindow::Picture(int image) {
  HBITMAP& bitmap = pictures_[image];
  if (bitmap == nullptr)
    if (const auto picture = PaletteImage(image)) bitmap = BitmapOf(*picture);
  return bitmap;
}

void Win32EditorWindow::Show() {
  ::ShowWindow(window_, SW_SHOW);
  editor_->Show(layout_);
  editor_->Paint();
  ::UpdateWindow(window_);
  const bool first = palette_ == nullptr;
  if (first) MakePalette();
  if (first) editor_->tools().LoadPaletteImages();
  ::GetWindowRect(window_, &window_rect_);
  ::SetWindowPos(palette_, nullptr, window_rect_.left + kPaletteOffset.x, window_rect_.top + kPaletteOffset.y, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(palette_, SW_SHOWNORMAL);
  ::UpdateWindow(palette_);
  ::SetActiveWindow(palette_);
}

void Win32EditorWindow::Paint() {
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(window_, &paint);
  canvas_->Blit(dc, paint.rcPaint);
  for (const ControlTemplate& control : kEditorControls) {
    if (control.kind == ControlKind::PushButton) continue;
    RECT r = SystemRect(ControlRect(control, layout_.base));
    if (control.kind == ControlKind::SunkenFrame) ::DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
    else ::FrameRect(dc, &r, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
  }
  ::EndPaint(window_, &paint);
}

void Win32EditorWindow::ShowAbout() {
  const auto picture = pattern::AboutPicture();
  AboutState state{editor_->AboutVersionText(), DialogToPixelsX(kAboutDialogWidth, layout_.base),
                   DialogToPixelsY(kAboutDialogHeight, layout_.base), font_, BitmapOf(picture), window_};
  // An empty template: the dialog manager's keys (Enter, Escape) and modal loop; the controls are
  // placed in pixels when it starts.
  std::vector<WORD> words;
  const DWORD style = DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
  words.push_back(LOWORD(style));
  words.push_back(HIWORD(style));
  words.insert(words.end(), {0, 0, 0, 0, 0, static_cast<WORD>(kAboutDialogWidth), static_cast<WORD>(kAboutDialogHeight),
                             0, 0});
  for (const char* c = kAboutCaption; *c != '\0'; ++c) words.push_back(static_cast<WORD>(*c));
  words.push_back(0);
  ::DialogBoxIndirectParamA(::GetModuleHandleA(nullptr), reinterpret_cast<LPCDLGTEMPLATEA>(words.data()), window_,
                            &AboutProcedure, reinterpret_cast<LPARAM>(&state));
  ::DeleteObject(state.picture);
}

HWND Win32EditorWindow::button(int id) const {
  const auto it = buttons_.find(id);
  return it == buttons_.end() ? nullptr : it->second;
}

HWND Win32EditorWindow::palette_button(int control) const {
  const auto it = palette_buttons_.find(control);
  return it == palette_buttons_.end() ? nullptr : it->second;
}

int Win32EditorWindow::palette_image(int control) const {
  const auto it = palette_images_.find(control);
  return it == palette_images_.end() ? 0 : it->second;
}

Rgb Win32EditorWindow::CanvasPixel(Point p) const { return canvas_->At(p); }

void Win32EditorWindow::SetCaption(std::string_view caption) {
  if (window_ != nullptr) ::SetWindowTextA(window_, std::string(caption).c_str());
}

void Win32EditorWindow::SetPaletteImage(int control, int image) {
  palette_images_[control] = image;
  if (HWND b = palette_button(control)) ::SendMessageA(b, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(Picture(image)));
}

void Win32EditorWindow::CaptureMouse() { ::SetCapture(window_); }
void Win32EditorWindow::ReleaseMouse() { ::ReleaseCapture(); }

void Win32EditorWindow::CloseEditor() {
  if (palette_ != nullptr) {
    Unfilter(palette_);
    ::SetWindowLongPtrA(palette_, GWLP_USERDATA, 0);
    ::DestroyWindow(palette_);
    palette_ = nullptr;
    palette_buttons_.clear();
  }
  ::ShowWindow(window_, SW_HIDE);
  // The loop running the editor looks at its end after a message.
  ::PostMessageA(window_, WM_NULL, 0, 0);
}

uint32_t Win32EditorWindow::StartTimer(uint32_t id, uint32_t period_ms) {
  return platform::SetTimer(timer_window_->handle(), id, period_ms) ? id : 0;
}

void Win32EditorWindow::KillTimer(uint32_t id) { platform::KillTimer(timer_window_->handle(), id); }

LRESULT CALLBACK Win32EditorWindow::EditorProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Win32EditorWindow*>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams);
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->window_ = window;
  }
  auto* self = Self<Win32EditorWindow>(window);
  if (self == nullptr || self->editor_ == nullptr) return ::DefWindowProcA(window, message, wparam, lparam);
  return self->OnEditorMessage(message, wparam, lparam);
}

LRESULT Win32EditorWindow::OnEditorMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: Paint(); return 0;
    case WM_ERASEBKGND: return 1;  // the canvas covers the client area
    case WM_LBUTTONDOWN: editor_->ButtonDown(MouseButton::Left, ClientPoint(lparam)); return 0;
    case WM_RBUTTONDOWN: editor_->ButtonDown(MouseButton::Right, ClientPoint(lparam)); return 0;
    // The system's button-state flags are the editor's.
    case WM_MOUSEMOVE: editor_->PointerMoved(ClientPoint(lparam), static_cast<uint32_t>(wparam) & 0x1F); return 0;
    case WM_LBUTTONUP: case WM_RBUTTONUP: editor_->ButtonUp(); return 0;
    case platform::WM_COMMAND: {
      const int id = LOWORD(wparam);
      if (id == kCommandAbout) ShowAbout();
      else RunWindowCommand(*editor_, id);
      return 0;
    }
    case WM_CLOSE: RunWindowCommand(*editor_, kCommandExit); return 0;
    case WM_MOVE: {
      RECT now;
      ::GetWindowRect(window_, &now);
      if (palette_ != nullptr) {
        RECT at;
        ::GetWindowRect(palette_, &at);
        ::SetWindowPos(palette_, nullptr, at.left + now.left - window_rect_.left, at.top + now.top - window_rect_.top,
                       0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      }
      window_rect_ = now;
      return 0;
    }
    case WM_INITMENUPOPUP: {
      HMENU system = ::GetSystemMenu(window_, FALSE);
      for (UINT item : {SC_MAXIMIZE, SC_MOVE, SC_SIZE}) ::EnableMenuItem(system, item, MF_BYCOMMAND | MF_GRAYED);
      break;
    }
    case WM_QUERYDRAGICON: return reinterpret_cast<LRESULT>(icon_);
    default: break;
  }
  return ::DefWindowProcA(window_, message, wparam, lparam);
}

LRESULT CALLBACK Win32EditorWindow::PaletteProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE)
    ::SetWindowLongPtrA(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams));
  auto* self = Self<Win32EditorWindow>(window);
  if (self != nullptr && message == platform::WM_COMMAND) {
    RunPaletteCommand(*self->editor_, LOWORD(wparam));
    return 0;
  }
  if (message == WM_CLOSE) return 0;  // it goes with the editor
  return ::DefWindowProcA(window, message, wparam, lparam);
}

}  // namespace pattern::win32
