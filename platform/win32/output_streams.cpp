#include "platform/output_streams.hpp"

#include "platform/win32/system.hpp"

namespace platform {

// Windows tells one file from another by volume serial and file index; two consoles are the same
// place when both handles are the one console.
bool StandardOutputAndErrorMeet() {
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (out == nullptr || err == nullptr || out == win32::Handle::kInvalid() || err == win32::Handle::kInvalid()) return true;
  if (out == err) return true;
  const DWORD out_type = ::GetFileType(out);
  const DWORD err_type = ::GetFileType(err);
  if (out_type != err_type) return false;
  if (out_type == FILE_TYPE_CHAR) {
    DWORD mode = 0;
    return ::GetConsoleMode(out, &mode) && ::GetConsoleMode(err, &mode);  // NUL keeps nothing
  }
  if (out_type != FILE_TYPE_DISK) return true;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  if (!::GetFileInformationByHandle(out, &a) || !::GetFileInformationByHandle(err, &b)) return true;
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace platform
