// The system's headers first: their macros of the platform's names go with the undefining below.
#include <windows.h>
#include <commdlg.h>
#include <dbt.h>
#include <shlobj.h>

#include "platform/win32/face/win32_face.hpp"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <vector>

#include "platform/clock.hpp"
#include "platform/device_notification.hpp"
#include "platform/win32/undefine_sdk_names.hpp"

namespace platform::win32 {

namespace {

constexpr UINT kWakeMessage = 0x8000 + 0x5A1;  // WM_APP + n: ours, on our own window only
constexpr UINT kCursorMessage = 0x8000 + 0x5A2;
constexpr UINT_PTR kDueTimer = 1;

// A message-only window of a class registered once per procedure.
HWND MakeMessageWindow(const char* class_name, WNDPROC procedure, void* self) {
  WNDCLASSA window_class = {};
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = ::GetModuleHandleA(nullptr);
  window_class.lpszClassName = class_name;
  ::RegisterClassA(&window_class);  // fails harmlessly when the class is there already
  HWND window = ::CreateWindowExA(0, class_name, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  window_class.hInstance, nullptr);
  if (window != nullptr) ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  return window;
}

template <typename T>
T* Self(HWND window) {
  return reinterpret_cast<T*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
}

}  // namespace

class Win32MessagePump final : public MessagePump {
 public:
  Win32MessagePump() : window_(MakeMessageWindow("ZolariaMessagePump", &Procedure, this)) {}
  ~Win32MessagePump() override {
    if (window_ != nullptr) {
      ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
      ::DestroyWindow(window_);
    }
  }

  void Wake() override {
    if (!woken_.exchange(true)) ::PostMessageA(window_, kWakeMessage, 0, 0);
  }

  void Run(MessageLoop& loop, WindowHandle, const std::function<bool()>& done) override {
    if (quit_ && !quit_reposted_) return;  // after the quit no loop runs
    loop_ = &loop;
    runs_.push_back(&done);
    Wake();  // what is ready already, and the timer for what is due
    while (quit_ ? quit_reposted_ : !done()) {
      MSG message;
      const BOOL got = ::GetMessageA(&message, nullptr, 0, 0);
      if (got == 0) {
        quit_ = true;
        quit_reposted_ = false;
        exit_code_ = static_cast<int>(message.wParam);
        break;
      }
      if (got < 0) break;
      ::TranslateMessage(&message);
      ::DispatchMessageA(&message);
    }
    runs_.pop_back();
    // A quit ends the loop outside too, which takes it from the queue as this one did; otherwise
    // the loop outside goes on where this one left off.
    if (quit_ && !runs_.empty()) {
      ::PostQuitMessage(exit_code_);
      quit_reposted_ = true;
    } else if (!quit_) {
      Wake();
    }
  }

  bool quit() const { return quit_; }
  int exit_code() const { return exit_code_; }
  // The loop this pump drives, also from loops that are not ours (a message box's).
  void Attach(MessageLoop* loop) { loop_ = loop; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = Self<Win32MessagePump>(window);
    if (self != nullptr && (message == kWakeMessage || (message == WM_TIMER && wparam == kDueTimer))) {
      self->DeliverOne();
      return 0;
    }
    return ::DefWindowProcA(window, message, wparam, lparam);
  }

  void DeliverOne() {
    woken_ = false;
    if (loop_ == nullptr) return;
    if (!runs_.empty() && (*runs_.back())()) return;  // the innermost loop has ended: it returns first
    if (loop_->DeliverNext()) {
      Wake();
      return;
    }
    const auto due = loop_->NextTimerDue();
    if (!due) {
      ::KillTimer(window_, kDueTimer);
      return;
    }
    const uint64_t now = CurrentClock()->Now();
    const uint64_t wait = *due > now ? *due - now : 0;
    ::SetTimer(window_, kDueTimer, static_cast<UINT>(std::clamp<uint64_t>(wait, USER_TIMER_MINIMUM, 0x7FFFFFFF)),
               nullptr);
  }

  HWND window_;
  std::atomic<bool> woken_{false};
  MessageLoop* loop_ = nullptr;
  std::vector<const std::function<bool()>*> runs_;
  bool quit_ = false;
  bool quit_reposted_ = false;
  int exit_code_ = 0;
};

Win32MessageLoop::Win32MessageLoop()
    : pump_(std::make_shared<Win32MessagePump>()), loop_(std::make_unique<MessageLoop>(pump_)) {
  pump_->Attach(loop_.get());
}
Win32MessageLoop::~Win32MessageLoop() { pump_->Attach(nullptr); }
bool Win32MessageLoop::quit() const { return pump_->quit(); }
int Win32MessageLoop::exit_code() const { return pump_->exit_code(); }

MessageAnswer Win32MessageBox::Show(const MessageBoxRequest& request) {
  UINT style = MB_TASKMODAL;
  switch (request.icon) {
    case MessageIcon::Information: style |= MB_ICONINFORMATION; break;
    case MessageIcon::Warning: style |= MB_ICONWARNING; break;
    case MessageIcon::Error: style |= MB_ICONERROR; break;
    case MessageIcon::Question: style |= MB_ICONQUESTION; break;
    case MessageIcon::None: break;
  }
  switch (request.buttons) {
    case MessageButtons::Ok: style |= MB_OK; break;
    case MessageButtons::OkCancel: style |= MB_OKCANCEL; break;
    case MessageButtons::YesNo: style |= MB_YESNO; break;
    case MessageButtons::YesNoCancel: style |= MB_YESNOCANCEL; break;
    case MessageButtons::RetryCancel: style |= MB_RETRYCANCEL; break;
    case MessageButtons::YesOtherNo: style |= MB_YESNOCANCEL; break;
  }
  // The system's box cannot name its buttons otherwise: a third answer rides on its No, and the
  // text says which button gives which answer.
  const bool other = request.buttons == MessageButtons::YesOtherNo;
  std::string text = request.text;
  if (other)
    text += "\n\nYes: " + (request.yes_label.empty() ? std::string("Yes") : request.yes_label) +
            "    No: " + request.other_label + "    Cancel: No";
  HWND owner = owner_ != nullptr ? owner_ : ::GetActiveWindow();
  switch (::MessageBoxA(owner, text.c_str(), request.caption.c_str(), style)) {
    case IDYES: return MessageAnswer::Yes;
    case IDNO: return other ? MessageAnswer::Other : MessageAnswer::No;
    case IDCANCEL: if (other) return MessageAnswer::No; break;
    case IDRETRY: return MessageAnswer::Retry;
    case 1: return MessageAnswer::Ok;  // IDOK
    default: break;
  }
  // A box closed without a button, or one the system could not show: the safe answer.
  return SafeAnswer(request.buttons);
}

std::string SystemFilter(const std::string& filter) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= filter.size()) {
    const size_t bar = std::min(filter.find('|', start), filter.size());
    if (bar == start) break;  // "||" (or the end) ends the list
    parts.push_back(filter.substr(start, bar - start));
    start = bar + 1;
  }
  std::string out;
  // A description without its pattern names nothing.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) out += parts[i] + '\0' + parts[i + 1] + '\0';
  out += '\0';
  if (out.size() == 1) out += '\0';
  return out;
}

std::optional<std::filesystem::path> ChooseFile(HWND owner, const FileDialogOptions& options) {
  const std::string filter = SystemFilter(options.filter);
  const std::string folder = options.start_folder.string();
  char file[MAX_PATH * 4] = {};
  OPENFILENAMEA dialog = {};
  dialog.lStructSize = sizeof dialog;
  dialog.hwndOwner = owner;
  dialog.lpstrFilter = filter.size() > 2 ? filter.c_str() : nullptr;
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file;
  dialog.nMaxFile = sizeof file;
  dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
  dialog.lpstrTitle = options.title.empty() ? nullptr : options.title.c_str();
  dialog.lpstrDefExt = options.default_extension.empty() ? nullptr : options.default_extension.c_str();
  dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR |
                 (options.save ? OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST : OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST);
  const BOOL chosen = options.save ? ::GetSaveFileNameA(&dialog) : ::GetOpenFileNameA(&dialog);
  if (!chosen) return std::nullopt;
  return std::filesystem::path(file);
}

namespace {

int CALLBACK BrowseStart(HWND window, UINT message, LPARAM, LPARAM start) {
  if (message == BFFM_INITIALIZED && start != 0) ::SendMessageW(window, BFFM_SETSELECTIONW, TRUE, start);
  return 0;
}

}  // namespace

std::optional<std::filesystem::path> ChooseFolder(HWND owner, const std::string& title,
                                                  const std::filesystem::path& start_folder) {
  const std::wstring caption = Utf16(title);
  const std::wstring start = start_folder.wstring();
  wchar_t name[MAX_PATH] = {};
  BROWSEINFOW browse = {};
  browse.hwndOwner = owner;
  browse.pszDisplayName = name;
  browse.lpszTitle = caption.c_str();
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  browse.lpfn = &BrowseStart;
  browse.lParam = start.empty() ? 0 : reinterpret_cast<LPARAM>(start.c_str());
  // The new style of the browser wants the apartment model; a thread that has another keeps it.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&browse);
  std::optional<std::filesystem::path> folder;
  if (chosen != nullptr) {
    wchar_t path[MAX_PATH] = {};
    if (::SHGetPathFromIDListW(chosen, path) && path[0] != L'\0') folder = std::filesystem::path(path);
    ::CoTaskMemFree(chosen);
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
  return folder;
}

bool SaveWindowBitmap(HWND window, const std::filesystem::path& file) {
  RECT r;
  if (!::GetWindowRect(window, &r)) return false;
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return false;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info = {};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool saved = false;
  if (bitmap != nullptr) {
    HGDIOBJ old = ::SelectObject(memory, bitmap);
    ::BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    ::GdiFlush();
    const DWORD stride = static_cast<DWORD>((w * 3 + 3) & ~3), size = stride * static_cast<DWORD>(h);
    const BITMAPFILEHEADER header = {0x4D42, static_cast<DWORD>(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + size),
                                     0, 0, sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER)};
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    out.write(static_cast<const char*>(bits), size);
    saved = static_cast<bool>(out);
    ::SelectObject(memory, old);
    ::DeleteObject(bitmap);
  }
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return saved;
}

Win32WaitCursor::Win32WaitCursor()
    : window_(MakeMessageWindow("ZolariaWaitCursor", &Procedure, this)), owner_thread_(::GetCurrentThreadId()) {}

Win32WaitCursor::~Win32WaitCursor() {
  if (showing_) Apply(false);
  if (window_ != nullptr) {
    ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
}

void Win32WaitCursor::ShowWaitCursor(bool shown) {
  // The cursor belongs to the GUI thread's input state: another thread only asks for it.
  if (::GetCurrentThreadId() == owner_thread_) Apply(shown);
  else ::PostMessageA(window_, kCursorMessage, shown ? 1 : 0, 0);
}

void Win32WaitCursor::Apply(bool shown) {
  if (shown == showing_) return;
  showing_ = shown;
  if (shown) previous_ = ::SetCursor(::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
  else ::SetCursor(previous_ != nullptr ? previous_ : ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW)));
}

LRESULT CALLBACK Win32WaitCursor::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = Self<Win32WaitCursor>(window);
  if (self != nullptr && message == kCursorMessage) {
    self->Apply(wparam != 0);
    return 0;
  }
  return ::DefWindowProcA(window, message, wparam, lparam);
}

SystemDeviceChanges::SystemDeviceChanges(const Guid& interface_class)
    : class_(interface_class), window_(MakeMessageWindow("ZolariaDeviceChanges", &Procedure, this)) {
  if (window_ == nullptr) return;
  DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = {class_.data1, class_.data2, class_.data3, {}};
  std::copy(class_.data4.begin(), class_.data4.end(), filter.dbcc_classguid.Data4);
  notification_ = ::RegisterDeviceNotificationA(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (notification_ != nullptr) source_ = RegisterDeviceChangeSource(class_, "the system's device notices");
}

SystemDeviceChanges::~SystemDeviceChanges() {
  if (source_ != 0) UnregisterDeviceChangeSource(source_);
  if (notification_ != nullptr) ::UnregisterDeviceNotification(notification_);
  if (window_ != nullptr) {
    ::SetWindowLongPtrA(window_, GWLP_USERDATA, 0);
    ::DestroyWindow(window_);
  }
}

LRESULT CALLBACK SystemDeviceChanges::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* self = Self<SystemDeviceChanges>(window);
  if (self != nullptr && message == WM_DEVICECHANGE) {
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lparam);
    const bool change = wparam == DBT_DEVICEARRIVAL || wparam == DBT_DEVICEREMOVECOMPLETE;
    if (change && header != nullptr && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE &&
        header->dbch_size >= sizeof(DEV_BROADCAST_DEVICEINTERFACE_A)) {
      const auto* device = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lparam);
      const GUID& g = device->dbcc_classguid;
      const Guid told = {static_cast<uint32_t>(g.Data1), g.Data2, g.Data3,
                         {g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]}};
      if (told == self->class_) BroadcastDeviceChange(self->class_, static_cast<uint32_t>(wparam));
    }
    return TRUE;
  }
  return ::DefWindowProcA(window, message, wparam, lparam);
}

Win32Platform::Win32Platform() : previous_boxes_(CurrentMessageBoxPort()) {
  SetMessageBoxPort(std::make_shared<Win32MessageBox>());
  SetCursorPort(std::make_shared<Win32WaitCursor>());
}

Win32Platform::~Win32Platform() {
  SetCursorPort(nullptr);
  SetMessageBoxPort(previous_boxes_);
}

}  // namespace platform::win32
