#pragma once
// The platform's window messages and ports shown with Win32 itself, for the Windows row's
// windowed programs (Debian has no Qt for MinGW), as platform/qt shows them with Qt.
//
// Delivery: a Wake from any thread posts one private message to a message-only window of the
// owner thread (at most one waits at a time); its procedure delivers one of our messages and
// posts the next while messages come, so every Win32 loop of the thread delivers them — ours
// (GetMessage/DispatchMessage), a MessageBox's, a file dialog's — with the system's input and
// painting in between. A system timer on that window wakes it when our next timer is due.
// Modal loops: Run pumps system messages until its `done()` holds; the innermost loop's end is
// looked at before every delivery, so once a dialog has ended nothing more is delivered until
// its RunDialog has returned. WM_QUIT ends every loop and is posted again for the loop outside.
#include <windows.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/guid.hpp"
#include "platform/win32/face/dialog_template.hpp"
#include "platform/message_box.hpp"
#include "platform/wait_cursor.hpp"
#include "platform/win32/undefine_sdk_names.hpp"
// The system's A/W names of the platform's own calls: here the platform's (the system's are
// called by their "A" names).
#undef PostMessage
#undef RegisterDeviceNotification
#include "platform/window_messages.hpp"

namespace platform::win32 {

class Win32MessagePump;

// The calling thread's message loop over Win32 messages, from construction to destruction.
class Win32MessageLoop {
 public:
  Win32MessageLoop();
  ~Win32MessageLoop();
  Win32MessageLoop(const Win32MessageLoop&) = delete;
  Win32MessageLoop& operator=(const Win32MessageLoop&) = delete;
  MessageLoop& loop() { return *loop_; }
  // Whether a WM_QUIT has ended the loops, and its exit code.
  bool quit() const;
  int exit_code() const;

 private:
  std::shared_ptr<Win32MessagePump> pump_;
  std::unique_ptr<MessageLoop> loop_;
};

// MessageBoxA over `owner` (or the active window of the thread when null).
class Win32MessageBox final : public MessageBoxPort {
 public:
  explicit Win32MessageBox(HWND owner = nullptr) : owner_(owner) {}
  MessageAnswer Show(const MessageBoxRequest& request) override;

 private:
  HWND owner_;
};

struct FileDialogOptions {
  bool save = false;
  std::string filter;             // "Description|pattern|Description|pattern||"
  std::string default_extension;  // without the dot; empty for none
  std::filesystem::path start_folder;
  std::string title;
};

// The system's open and save dialogs (GetOpenFileNameA, GetSaveFileNameA). The full path chosen;
// nothing when the user cancels.
std::optional<std::filesystem::path> ChooseFile(HWND owner, const FileDialogOptions& options);
// "Desc|pattern|Desc|pattern||" as the system's filter text: NUL between parts, two at the end.
std::string SystemFilter(const std::string& filter);

// The system's folder browser (SHBrowseForFolder), opened at `start_folder` when it is given. The
// folder chosen; nothing when the user cancels or picks no folder of the file system.
std::optional<std::filesystem::path> ChooseFolder(HWND owner, const std::string& title,
                                                  const std::filesystem::path& start_folder = {});

// The window's picture as the screen shows it, written as a 24-bit BMP file (screenshots of a
// window under test). False when it cannot be taken or written.
bool SaveWindowBitmap(HWND window, const std::filesystem::path& file);

// The system's wait cursor while a scope runs. A change from another thread reaches the GUI
// thread as a posted message, in order, without waiting for it.
class Win32WaitCursor final : public CursorPort {
 public:
  Win32WaitCursor();
  ~Win32WaitCursor() override;
  void ShowWaitCursor(bool shown) override;
  bool showing() const { return showing_; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void Apply(bool shown);
  HWND window_ = nullptr;
  DWORD owner_thread_ = 0;
  HCURSOR previous_ = nullptr;
  bool showing_ = false;
};

// The system's device arrivals and removals of an interface class (RegisterDeviceNotification on
// a message-only window) told to the platform's windows registered for that class, for as long
// as the object lives; the platform then counts it as a source of the class's changes.
class SystemDeviceChanges {
 public:
  explicit SystemDeviceChanges(const Guid& interface_class);
  ~SystemDeviceChanges();
  SystemDeviceChanges(const SystemDeviceChanges&) = delete;
  SystemDeviceChanges& operator=(const SystemDeviceChanges&) = delete;
  // Whether the system took the registration.
  bool registered() const { return notification_ != nullptr; }
  HWND window() const { return window_; }

 private:
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  Guid class_;
  HWND window_ = nullptr;
  HDEVNOTIFY notification_ = nullptr;
  uint32_t source_ = 0;
};

// What a Win32 program makes at start, before its first window: the thread's message loop,
// message boxes and the wait cursor. At the end the message boxes go back to the port there was
// before and the wait cursor to none.
class Win32Platform {
 public:
  Win32Platform();
  ~Win32Platform();
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;
  MessageLoop& loop() { return loop_.loop(); }
  Win32MessageLoop& messages() { return loop_; }

 private:
  Win32MessageLoop loop_;
  std::shared_ptr<MessageBoxPort> previous_boxes_;
};

}  // namespace platform::win32
