#include "platform/bounded_file.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/last_error.hpp"
#include "platform/profile.hpp"
#include "platform/win32/system.hpp"

// fd_ holds the file's handle (win32::HandleAsInt). A card in a card reader is a volume opened
// as "\\.\E:", sized by its geometry.
namespace platform {
namespace {

std::string WithArticle(const std::string& what) {
  const bool vowel = !what.empty() && std::strchr("aeiou", what[0]) != nullptr;
  return (vowel ? "an " : "a ") + what;
}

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

std::string TooLarge(const std::string& name, const std::string& holds, const FileRule& rule) {
  return name + " holds " + holds + ", more than " + WithArticle(rule.what) + " can hold (at most " +
         std::to_string(rule.limit) + " bytes)";
}

bool IsVolumePath(const std::filesystem::path& path) {
  const std::wstring text = path.wstring();
  return text.size() >= 6 && text.compare(0, 4, L"\\\\.\\") == 0;
}

}  // namespace

BoundedFile::BoundedFile(const std::filesystem::path& path, const FileRule& rule)
    : name_(path.string()), what_(rule.what), limit_(rule.limit) {
  Open(path, rule);
}

void BoundedFile::Open(const std::filesystem::path& path, const FileRule& rule) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return Fail(FileFault::Folder, name_ + " is a folder, not " + WithArticle(what_));
  const bool volume = IsVolumePath(path);
  HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, win32::kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == win32::Handle::kInvalid()) {
    const DWORD error = ::GetLastError();
    return Fail(FaultOfError(error), "cannot open " + name_ + ": " + win32::ErrorText(error));
  }
  fd_ = win32::HandleAsInt(handle);
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_DISK)
    return Fail(FileFault::WrongKind, name_ + " is " + (type == FILE_TYPE_PIPE ? "a pipe" : "a character device") +
                                          ", not " + WithArticle(what_));
  if (volume) {
    if ((rule.kinds & kBlockDevice) == 0) return Fail(FileFault::WrongKind, name_ + " is a drive, not " + WithArticle(what_));
    GET_LENGTH_INFORMATION length{};
    DWORD got = 0;
    if (!::DeviceIoControl(handle, IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &length, sizeof length, &got, nullptr))
      return Fail(FileFault::ReadFailed, "cannot find the size of " + name_ + ": " + win32::ErrorText(::GetLastError()));
    block_device_ = true;
    size_ = static_cast<uint64_t>(length.Length.QuadPart);
  } else {
    if ((rule.kinds & kRegularFile) == 0) return Fail(FileFault::WrongKind, name_ + " is a regular file, not " + WithArticle(what_));
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size))
      return Fail(FileFault::ReadFailed, "cannot open " + name_ + ": " + win32::ErrorText(::GetLastError()));
    size_ = static_cast<uint64_t>(size.QuadPart);
  }
  if (size_ > rule.limit) return Fail(FileFault::TooLarge, TooLarge(name_, std::to_string(size_) + " bytes", rule));
}

BoundedFile::~BoundedFile() { Close(); }

BoundedFile::BoundedFile(BoundedFile&& other) noexcept
    : name_(std::move(other.name_)),
      what_(std::move(other.what_)),
      limit_(other.limit_),
      fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      block_device_(other.block_device_),
      fault_(other.fault_),
      error_(std::move(other.error_)) {}

BoundedFile& BoundedFile::operator=(BoundedFile&& other) noexcept {
  if (this != &other) {
    Close();
    name_ = std::move(other.name_);
    what_ = std::move(other.what_);
    limit_ = other.limit_;
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    block_device_ = other.block_device_;
    fault_ = other.fault_;
    error_ = std::move(other.error_);
  }
  return *this;
}

void BoundedFile::Close() {
  if (fd_ >= 0) ::CloseHandle(win32::IntAsHandle(fd_));
  fd_ = -1;
}

void BoundedFile::Fail(FileFault fault, std::string message) {
  Close();
  size_ = 0;
  fault_ = fault;
  error_ = std::move(message);
}

bool BoundedFile::ReadAt(uint64_t offset, std::span<uint8_t> into) {
  if (fd_ < 0) {
    if (error_.empty()) error_ = name_ + " is not open";
    return false;
  }
  if (offset > size_ || into.size() > size_ - offset) {
    fault_ = FileFault::ReadFailed;
    error_ = "cannot read " + name_ + ": it ends at byte " + std::to_string(size_) + ", before byte " +
             std::to_string(offset + into.size());
    return false;
  }
  const int64_t n = win32::ReadAt(win32::IntAsHandle(fd_), offset, into.data(), into.size());
  if (n < 0) {
    fault_ = FileFault::ReadFailed;
    error_ = "cannot read " + name_ + ": " + win32::ErrorText(::GetLastError());
    return false;
  }
  if (static_cast<size_t>(n) < into.size()) {
    fault_ = FileFault::ReadFailed;
    error_ = "cannot read " + name_ + ": it ended at byte " + std::to_string(offset + static_cast<uint64_t>(n)) +
             ", shorter than its size";
    return false;
  }
  fault_ = FileFault::None;
  error_.clear();
  return true;
}

std::optional<std::vector<uint8_t>> BoundedFile::ReadAll() {
  if (fd_ < 0) {
    if (error_.empty()) error_ = name_ + " is not open";
    return std::nullopt;
  }
  const uint64_t most = limit_ < UINT64_MAX ? limit_ + 1 : limit_;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(size_, limit_) + 1));
  size_t done = 0;
  for (;;) {
    if (done == bytes.size()) {
      if (done > limit_) {
        fault_ = FileFault::TooLarge;
        error_ = TooLarge(name_, "more than " + std::to_string(limit_) + " bytes", FileRule{what_.c_str(), limit_});
        return std::nullopt;
      }
      bytes.resize(static_cast<size_t>(std::min<uint64_t>(most, uint64_t{bytes.size()} * 2)));
    }
    const int64_t n = win32::ReadAt(win32::IntAsHandle(fd_), done, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      fault_ = FileFault::ReadFailed;
      error_ = "cannot read " + name_ + ": " + win32::ErrorText(::GetLastError());
      return std::nullopt;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  fault_ = FileFault::None;
  error_.clear();
  return bytes;
}

FileBytes ReadBoundedFile(const std::filesystem::path& path, const FileRule& rule) {
  FileBytes result;
  BoundedFile file(path, rule);
  if (file.is_open()) {
    if (auto bytes = file.ReadAll()) {
      result.bytes = std::move(*bytes);
      return result;
    }
  }
  result.fault = file.fault();
  result.error = file.error();
  return result;
}

}  // namespace platform
