#include "platform/read_only_file.hpp"

#include <utility>

#include "platform/utf8_path.hpp"
#include "platform/win32/system.hpp"

// handle_ holds the file's handle; -1 is none.
namespace platform {
namespace {

HANDLE AsHandle(intptr_t value) { return reinterpret_cast<HANDLE>(value); }

// 100-nanosecond steps since 1601 to seconds since 1970.
int64_t UnixSeconds(const FILETIME& time) {
  const uint64_t ticks = (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  constexpr uint64_t kTicksTo1970 = 116444736000000000ull;
  return ticks < kTicksTo1970 ? 0 : static_cast<int64_t>((ticks - kTicksTo1970) / 10000000ull);
}

}  // namespace

ReadOnlyFile::ReadOnlyFile(const std::string& path) {
  // A few small reads far apart are what this class is for: the cache is told so from the start.
  HANDLE handle = ::CreateFileW(PathFromUtf8(path).c_str(), GENERIC_READ, win32::kShareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_RANDOM_ACCESS, nullptr);
  handle_ = handle == win32::Handle::kInvalid() ? -1 : reinterpret_cast<intptr_t>(handle);
}

ReadOnlyFile::~ReadOnlyFile() {
  if (handle_ >= 0) ::CloseHandle(AsHandle(handle_));
}

ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

ReadOnlyFile& ReadOnlyFile::operator=(ReadOnlyFile&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::CloseHandle(AsHandle(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

std::optional<ReadOnlyFileStatus> ReadOnlyFile::Status() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle_ < 0) return std::nullopt;
  ReadOnlyFileStatus status;
  if (::GetFileType(AsHandle(handle_)) != FILE_TYPE_DISK) return status;
  if (!::GetFileInformationByHandle(AsHandle(handle_), &info)) return std::nullopt;
  status.regular = (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
  status.size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  status.modified = UnixSeconds(info.ftLastWriteTime);
  return status;
}

// Opened with FILE_FLAG_RANDOM_ACCESS already: the cache reads ahead little.
void ReadOnlyFile::AdviseFewSmallReads() const {}

ReadOnlyFile::Read ReadOnlyFile::ReadAt(uint64_t offset, std::span<uint8_t> into) const {
  Read read;
  if (handle_ < 0 || into.empty()) return read;
  ++read.calls;
  const int64_t n = win32::ReadAt(AsHandle(handle_), offset, into.data(), into.size());
  if (n > 0) read.bytes = static_cast<size_t>(n);
  return read;
}

}  // namespace platform
