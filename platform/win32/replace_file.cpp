#include "platform/replace_file.hpp"

#include <random>
#include <system_error>

#include "platform/win32/system.hpp"

namespace platform {
namespace {

ReplaceResult Fail(const std::filesystem::path& target, const std::string& what, DWORD error) {
  return {false, target.string() + ": " + what + (error != 0 ? ": " + win32::ErrorText(error) : std::string())};
}

// A new file beside `real`, holding `bytes` and handed to the disk; its path in `temp`.
DWORD WriteBeside(const std::filesystem::path& real, std::span<const uint8_t> bytes, std::filesystem::path& temp) {
  const std::filesystem::path folder = real.has_parent_path() ? real.parent_path() : ".";
  std::random_device random;
  win32::Handle out;
  for (int attempt = 0; attempt < 100 && !out.valid(); ++attempt) {
    temp = folder / ("." + real.filename().string() + "." + std::to_string(random() & 0xFFFFFFu));
    out = win32::Handle(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.valid() && ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!out.valid()) return ::GetLastError();
  DWORD error = 0;
  const int64_t put = win32::WriteAt(out.get(), 0, bytes.data(), bytes.size());
  if (put < 0) error = ::GetLastError();
  else if (static_cast<size_t>(put) != bytes.size()) error = ERROR_HANDLE_DISK_FULL;
  if (error == 0 && !::FlushFileBuffers(out.get())) error = ::GetLastError();
  out.Reset();
  if (error != 0) ::DeleteFileW(temp.c_str());
  return error;
}

}  // namespace

ReplaceResult ReplaceFile(const std::filesystem::path& target, std::span<const uint8_t> bytes) {
  std::error_code ec;
  std::filesystem::path real = target;
  // Replacing a link itself would turn it into a plain file; replace what it names instead.
  if (std::filesystem::is_symlink(target, ec)) {
    real = std::filesystem::weakly_canonical(target, ec);
    if (ec) return Fail(target, "cannot follow the link", static_cast<DWORD>(ec.value()));
  }
  const DWORD attributes = ::GetFileAttributesW(real.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Fail(target, "is a folder", 0);
  if (exists && (attributes & FILE_ATTRIBUTE_DEVICE) != 0) return Fail(target, "is not a plain file", 0);
  std::filesystem::path temp;
  if (const DWORD error = WriteBeside(real, bytes, temp); error != 0)
    return Fail(target, "cannot create a file beside it", error);
  // The old file's attributes (read-only, hidden) carry over to the new one.
  if (exists) {
    ::SetFileAttributesW(temp.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) ::SetFileAttributesW(real.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  if (!::MoveFileExW(temp.c_str(), real.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) ::SetFileAttributesW(real.c_str(), attributes);
    return Fail(target, "cannot be written", error);
  }
  if (exists && (attributes & FILE_ATTRIBUTE_READONLY) != 0) ::SetFileAttributesW(real.c_str(), attributes);
  return {true, {}};
}

ReplaceResult CreateNewFile(const std::filesystem::path& target, std::string_view text) {
  const auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::filesystem::path temp;
  if (const DWORD error = WriteBeside(target, bytes, temp); error != 0)
    return Fail(target, "cannot create a file beside it", error);
  // Without MOVEFILE_REPLACE_EXISTING the move fails where anything has the name already.
  if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(temp.c_str());
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
      ReplaceResult taken = Fail(target, "already exists", 0);
      taken.existed = true;
      return taken;
    }
    return Fail(target, "cannot be written", error);
  }
  return {true, {}};
}

ReplaceResult ReplaceFile(const std::filesystem::path& target, std::string_view text) {
  return ReplaceFile(target, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace platform
