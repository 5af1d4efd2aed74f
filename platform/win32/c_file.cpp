#include "platform/c_file.hpp"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <string>

#include "platform/win32/system.hpp"

namespace platform {

std::FILE* OpenCFile(const std::filesystem::path& path, const char* mode) {
  const std::string narrow(mode);
  return ::_wfopen(path.c_str(), std::wstring(narrow.begin(), narrow.end()).c_str());
}

// The C library here has no "x" mode: the file is made by the system (CREATE_NEW) and its handle
// handed to a stream.
std::FILE* OpenNewCFile(const std::filesystem::path& path, bool replace) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, replace ? CREATE_ALWAYS : CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == win32::Handle::kInvalid()) {
    const DWORD error = ::GetLastError();
    errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
            : error == 5 /* access denied */                            ? EACCES
            : error == 2 || error == 3                                   ? ENOENT
                                                                        : EIO;
    return nullptr;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(file);
    return nullptr;
  }
  std::FILE* stream = ::_fdopen(fd, "wb");
  if (stream == nullptr) ::_close(fd);
  return stream;
}

}  // namespace platform
