#include "platform/image_file.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "platform/last_error.hpp"
#include "platform/profile.hpp"
#include "platform/win32/system.hpp"

// The image through a file mapping, as on other systems, where the process's address space has
// room for it (a 32-bit process maps images up to kMostMapped); larger ones are read and written
// by offset. The file is not sparse: its space is the disk's from Create on, so a write never
// meets a full disk, and Free can only zero. fd_ holds the file's handle.
namespace platform {
namespace {

constexpr uint64_t kMostMapped = uint64_t{512} << 20;

ImageFileOpened Refused(ImageFileFault fault, DWORD error = 0) {
  return {nullptr, fault, error != 0 ? win32::ErrorText(error) : ""};
}

ImageFileFault FaultOfOpen(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ImageFileFault::NotFound;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return ImageFileFault::Exists;
    default:
      return ImageFileFault::Failed;
  }
}

}  // namespace

struct ImageFile::Space {
  explicit Space(uint64_t) {}
  HANDLE mapping = nullptr;
  std::shared_mutex use;  // Free against writes
};

void ImageFile::Touched(uint64_t) const {}

ImageFile::ImageFile(int fd, uint64_t size) : fd_(fd), size_(size), space_(std::make_unique<Space>(size)) {
  if (size == 0 || size > kMostMapped) return;
  space_->mapping = ::CreateFileMappingW(win32::IntAsHandle(fd), nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (space_->mapping == nullptr) return;
  void* view = ::MapViewOfFile(space_->mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(size));
  if (view != nullptr) {
    map_ = static_cast<uint8_t*>(view);
  } else {
    ::CloseHandle(space_->mapping);
    space_->mapping = nullptr;
  }
}

ImageFile::~ImageFile() {
  if (map_ != nullptr) ::UnmapViewOfFile(map_);
  if (space_ && space_->mapping != nullptr) ::CloseHandle(space_->mapping);
  if (fd_ >= 0) ::CloseHandle(win32::IntAsHandle(fd_));
}

ImageFileOpened ImageFile::Open(const std::filesystem::path& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
    return Refused(ImageFileFault::NotRegular);
  win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, win32::kShareAll, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return Refused(FaultOfOpen(::GetLastError()), ::GetLastError());
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Refused(ImageFileFault::NotRegular);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) return Refused(ImageFileFault::Failed, ::GetLastError());
  return {std::unique_ptr<ImageFile>(new ImageFile(win32::HandleAsInt(file.Release()), static_cast<uint64_t>(size.QuadPart))),
          ImageFileFault::None, {}};
}

ImageFileOpened ImageFile::Create(const std::filesystem::path& path, uint64_t size) {
  // CREATE_NEW refuses anything in the name's place, a link too.
  win32::Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, win32::kShareAll, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    return Refused(FaultOfOpen(error), error);
  }
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file.get())) {
    const DWORD error = ::GetLastError();
    file.Reset();
    ::DeleteFileW(path.c_str());
    return Refused(ImageFileFault::Failed, error);
  }
  return {std::unique_ptr<ImageFile>(new ImageFile(win32::HandleAsInt(file.Release()), size)), ImageFileFault::None, {}};
}

bool ImageFile::Read(uint64_t offset, std::span<uint8_t> out) const {
  if (!InFile(offset, out.size())) return false;
  if (out.empty()) return true;
  if (map_ != nullptr) {
    std::memcpy(out.data(), map_ + offset, out.size());
    return true;
  }
  return win32::ReadAt(win32::IntAsHandle(fd_), offset, out.data(), out.size()) == static_cast<int64_t>(out.size());
}

bool ImageFile::Reserve(uint64_t, uint64_t) { return true; }

bool ImageFile::Write(uint64_t offset, std::span<const uint8_t> data) {
  if (!InFile(offset, data.size())) return false;
  if (data.empty()) return true;
  std::shared_lock use(space_->use);
  if (map_ != nullptr) {
    std::memcpy(map_ + offset, data.data(), data.size());
    return true;
  }
  return win32::WriteAt(win32::IntAsHandle(fd_), offset, data.data(), data.size()) == static_cast<int64_t>(data.size());
}

// The range is zeroed; the disk keeps its blocks, as the file is not sparse.
ImageFile::Freed ImageFile::Free(uint64_t offset, uint64_t length) {
  if (!InFile(offset, length)) return Freed::Failed;
  if (length == 0) return Freed::Yes;
  return Freed::NotSupported;
}

bool ImageFile::Flush() {
  if (map_ != nullptr && !::FlushViewOfFile(map_, 0)) return false;
  return ::FlushFileBuffers(win32::IntAsHandle(fd_)) != 0;
}

}  // namespace platform
