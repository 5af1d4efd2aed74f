#pragma once
// The Win32 views of the library's dialogs, for a host whose thread runs the window messages over
// Win32 (platform::win32::Win32MessageLoop); this header keeps the system's own out of its users.
#include "cardlib/dialogs/dialog_view.hpp"

namespace cardlib::win32 {

// One Win32 dialog per dialog run; it draws the download dialog's progress bar too.
DialogViewFactory Win32DialogViews();

}  // namespace cardlib::win32
