#include "platform/bounded_file_system.hpp"

#include "platform/last_error.hpp"
#include "platform/profile.hpp"
#include "platform/win32/system.hpp"

// The fd is the file's handle (win32::HandleAsInt). A card in a card reader is a volume opened
// as "\\.\E:", sized by its geometry.
namespace platform::bounded_file_system {
namespace {

FileFault FaultOfError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return FileFault::NotFound;
    case ERROR_ACCESS_DENIED:
      return FileFault::AccessDenied;
    default:
      return FileFault::ReadFailed;
  }
}

bool IsVolumePath(const std::filesystem::path& path) {
  const std::wstring text = path.wstring();
  return text.size() >= 6 && text.compare(0, 4, L"\\\\.\\") == 0;
}

}  // namespace

Opened Open(const std::filesystem::path& path, const FileRule& rule, const std::string& name) {
  Opened opened;
  const auto fail = [&](FileFault fault, std::string message) { return Refused(opened.fd, fault, std::move(message)); };
  const std::string not_it = ", not " + WithArticle(rule.what);
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return fail(FileFault::Folder, name + " is a folder" + not_it);
  const bool volume = IsVolumePath(path);
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, win32::kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == win32::Handle::kInvalid()) {
    const DWORD error = ::GetLastError();
    return fail(FaultOfError(error), "cannot open " + name + ": " + win32::ErrorText(error));
  }
  opened.fd = win32::HandleAsInt(handle);
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_DISK)
    return fail(FileFault::WrongKind, name + " is " + (type == FILE_TYPE_PIPE ? "a pipe" : "a character device") + not_it);
  if (volume) {
    if ((rule.kinds & kBlockDevice) == 0) return fail(FileFault::WrongKind, name + " is a drive" + not_it);
    GET_LENGTH_INFORMATION length{};
    DWORD got = 0;
    if (!::DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &got, nullptr))
      return fail(FileFault::ReadFailed, "cannot find the size of " + name + ": " + win32::ErrorText(::GetLastError()));
    opened.block_device = true;
    opened.size = static_cast<uint64_t>(length.Length.QuadPart);
  } else {
    if ((rule.kinds & kRegularFile) == 0) return fail(FileFault::WrongKind, name + " is a regular file" + not_it);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size))
      return fail(FileFault::ReadFailed, "cannot open " + name + ": " + win32::ErrorText(::GetLastError()));
    opened.size = static_cast<uint64_t>(size.QuadPart);
  }
  return opened;
}

int64_t ReadSome(int fd, uint64_t offset, uint8_t* into, size_t length, std::string& reason) {
  const int64_t n = win32::ReadAt(win32::IntAsHandle(fd), offset, into, length);
  if (n < 0) reason = win32::ErrorText(::GetLastError());
  return n;
}

void Close(int fd) {
  if (fd >= 0) ::CloseHandle(win32::IntAsHandle(fd));
}

}  // namespace platform::bounded_file_system
