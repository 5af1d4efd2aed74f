#include "platform/file_space.hpp"

#include "platform/win32/system.hpp"

namespace platform {

// The file's allocation is set to `size` (its end of file stays where it is), so the disk holds
// the space from now on.
bool ReserveFileSpace(const std::filesystem::path& path, uint64_t size, std::string* error) {
  win32::Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, win32::kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    if (error != nullptr) *error = "cannot open " + path.string() + ": " + win32::ErrorText(::GetLastError());
    return false;
  }
  if (size == 0) return true;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(file.get(), FileAllocationInfo, &allocation, sizeof allocation)) {
    // A file system (or a system, as Wine) that cannot set an allocation: its writes report a
    // full disk themselves, as on file systems without reservation elsewhere.
    if (::GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) return true;
    if (error != nullptr)
      *error = "cannot reserve " + std::to_string(size) + " bytes for " + path.string() + ": " +
               win32::ErrorText(::GetLastError());
    return false;
  }
  return true;
}

}  // namespace platform
