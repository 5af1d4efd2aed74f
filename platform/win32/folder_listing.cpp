#include "platform/folder_listing.hpp"

#include "platform/win32/system.hpp"

namespace platform {

// The listing gives every entry's attributes; a reparse point (a link, a junction) is looked at
// on its own, following it, as a link is on other systems.
std::optional<std::vector<ListedEntry>> ListFolderEntries(const std::filesystem::path& folder) {
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = (folder / L"*").wstring();
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  // Even an empty folder lists "." and "..": failing here means the folder cannot be read.
  if (search == win32::Handle::kInvalid()) return std::nullopt;
  std::vector<ListedEntry> entries;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    ListedEntry entry;
    entry.name = std::filesystem::path(name).string();
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      entry.looked_up = true;
      std::error_code ec;
      const auto status = std::filesystem::status(folder / name, ec);
      entry.kind = ec ? ListedKind::Other
                      : std::filesystem::is_directory(status) ? ListedKind::Folder
                      : std::filesystem::is_regular_file(status) ? ListedKind::File
                                                                 : ListedKind::Other;
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      entry.kind = ListedKind::Folder;
    } else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
      entry.kind = ListedKind::Other;
    } else {
      entry.kind = ListedKind::File;
    }
    entries.push_back(std::move(entry));
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return entries;
}

}  // namespace platform
