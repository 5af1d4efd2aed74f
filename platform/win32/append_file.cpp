#include "platform/append_file.hpp"

#include "platform/win32/system.hpp"

namespace platform {
namespace {

AppendResult Fail(const std::filesystem::path& target, const std::string& what) { return {false, target.string() + ": " + what}; }

}  // namespace

AppendResult AppendToFile(const std::filesystem::path& target, std::string_view text) {
  // FILE_APPEND_DATA alone: every write goes to the end, whoever else writes meanwhile.
  win32::Handle file(::CreateFileW(target.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, win32::kShareAll, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    const DWORD error = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return Fail(target, "is a folder, not a file");
    return Fail(target, "cannot be written: " + win32::ErrorText(error));
  }
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) return Fail(target, "is not a plain file");
  DWORD put = 0;
  if (!::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &put, nullptr))
    return Fail(target, "cannot be written: " + win32::ErrorText(::GetLastError()));
  if (put != text.size()) return Fail(target, "cannot be written: " + win32::ErrorText(ERROR_HANDLE_DISK_FULL));
  return {true, {}};
}

}  // namespace platform
