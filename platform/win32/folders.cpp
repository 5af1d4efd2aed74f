// Windows: the folders the design names. The card library keeps its files in its own folder
// (found through its module handle) when that folder is writable, as in a portable install;
// under Program Files it is not, and they go to the user's application-data folder instead.
// Settings go to the Windows folder on the same terms. ZOLARIA_HOME moves all of them, as on
// other systems.
#include "platform/folders.hpp"

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "platform/loadable_module.hpp"
#include "platform/win32/system.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> EnvPath(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

// Whether a new file can be made in the folder: made and gone again at once.
bool Writable(const fs::path& folder) {
  if (folder.empty()) return false;
  const fs::path probe = folder / (".zolaria-" + std::to_string(::GetCurrentProcessId()) + ".tmp");
  HANDLE file = ::CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == win32::Handle::kInvalid()) return false;
  ::CloseHandle(file);
  return true;
}

fs::path ApplicationData() {
  if (auto appdata = EnvPath("APPDATA")) return *appdata / "Zolaria";
  if (auto profile = EnvPath("USERPROFILE")) return *profile / "Application Data" / "Zolaria";
  return fs::temp_directory_path() / "Zolaria";
}

fs::path SystemWindowsFolder() {
  wchar_t windows[MAX_PATH + 1] = {};
  const UINT length = ::GetWindowsDirectoryW(windows, MAX_PATH);
  return length > 0 && length <= MAX_PATH ? fs::path(windows) : fs::path();
}

// This library's own folder: the card library and we lie in one folder.
fs::path OwnFolder() { return FolderOfLoadedCode(reinterpret_cast<const void*>(&LibraryFolder)); }

}  // namespace

fs::path WindowsFolder() {
  if (auto root = EnvPath("ZOLARIA_HOME")) return *root / "config";
  const fs::path windows = SystemWindowsFolder();
  return Writable(windows) ? windows : ApplicationData();
}

fs::path LibraryFolder() {
  if (auto root = EnvPath("ZOLARIA_HOME")) return *root / "data";
  const fs::path own = OwnFolder();
  return Writable(own) ? own : ApplicationData();
}

// Installed beside the programs (genre.lst, chardata), else the sources' data folder when run
// from a build.
fs::path ProgramFolder() {
  std::error_code ec;
  // The program's own data stays where the program is: a home made by hand without a program
  // folder of its own still has the genre list and the stock characters.
  if (auto root = EnvPath("ZOLARIA_HOME"))
    if (fs::is_directory(*root / "program", ec)) return *root / "program";
  const fs::path own = FolderOfRunningProgram();
  if (!own.empty() && fs::exists(own / "genre.lst", ec)) return own;
  if (fs::is_directory(ZOLARIA_SOURCE_DATA_DIR, ec)) return ZOLARIA_SOURCE_DATA_DIR;
  return own;
}

fs::path InstalledCharacterFolder() { return ProgramFolder() / "chardata"; }
fs::path UserCharacterFolder() { return LibraryFolder() / "chardata"; }
std::vector<fs::path> CharacterFolders() { return {InstalledCharacterFolder(), UserCharacterFolder()}; }

// Logs and the like: beside the library's files, as the design keeps the log beside zolpipe.
fs::path StateFolder() {
  if (auto root = EnvPath("ZOLARIA_HOME")) return *root / "state";
  const fs::path own = OwnFolder();
  return Writable(own) ? own : ApplicationData();
}

bool FolderIsWritable(const fs::path& folder) { return Writable(folder); }

// The system's folders for programs: Program Files (both of them) and the Windows folder.
bool IsInstalledFolder(const fs::path& folder) {
  const auto inside = [&](const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return false;
    const std::wstring root = fs::path(value).lexically_normal().wstring();
    const std::wstring path = folder.lexically_normal().wstring();
    return path.size() >= root.size() && ::_wcsnicmp(path.c_str(), root.c_str(), root.size()) == 0 &&
           (path.size() == root.size() || path[root.size()] == L'\\' || path[root.size()] == L'/');
  };
  return inside("ProgramFiles") || inside("ProgramFiles(x86)") || inside("SystemRoot");
}

bool EnsureFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return fs::is_directory(folder, ec);
}

}  // namespace platform
