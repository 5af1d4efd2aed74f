// Windows: the volumes are the drive letters.
#include "platform/volumes.hpp"

#include <cstdlib>

#include "platform/win32/system.hpp"

namespace platform {

std::vector<Volume> MountedVolumes() {
  std::vector<Volume> volumes;
  const DWORD drives = ::GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    if ((drives & (1u << letter)) == 0) continue;
    const std::wstring root = {static_cast<wchar_t>(L'A' + letter), L':', L'\\'};
    Volume v;
    switch (::GetDriveTypeW(root.c_str())) {
      case DRIVE_FIXED: v.kind = VolumeKind::Fixed; break;
      case DRIVE_REMOVABLE: v.kind = VolumeKind::Removable; break;
      case DRIVE_REMOTE: v.kind = VolumeKind::Network; break;
      case DRIVE_CDROM: v.kind = VolumeKind::CdRom; break;
      case DRIVE_RAMDISK: v.kind = VolumeKind::RamDisk; break;
      default: continue;  // no root folder, or unknown
    }
    v.mount_point = std::filesystem::path(root);
    v.device = std::string{static_cast<char>('A' + letter), ':'};
    wchar_t file_system[MAX_PATH + 1] = {};
    // A drive without its medium (an empty card reader) answers nothing; it is there all the same.
    const UINT old_mode = ::SetErrorMode(SEM_FAILCRITICALERRORS);
    if (::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, file_system, MAX_PATH))
      v.file_system = std::filesystem::path(file_system).string();
    ::SetErrorMode(old_mode);
    volumes.push_back(std::move(v));
  }
  return volumes;
}

std::filesystem::path HomeFolder() {
  if (const char* profile = std::getenv("USERPROFILE"); profile != nullptr && *profile != '\0') return profile;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  wchar_t windows[MAX_PATH + 1] = {};
  const UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH);
  return length > 0 ? std::filesystem::path(windows).root_path() : std::filesystem::path("C:\\");
}

}  // namespace platform
