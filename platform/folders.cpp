#include "platform/folders.hpp"

#include <cstdlib>
#include <string>
#include <optional>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace platform {
namespace fs = std::filesystem;

namespace {

std::optional<fs::path> EnvPath(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

fs::path HomeFolder() {
  if (auto home = EnvPath("HOME")) return *home;
  return fs::temp_directory_path();
}

fs::path ExecutableFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

}  // namespace

fs::path WindowsFolder() {
  if (auto root = EnvPath("ZOLARIA_HOME")) return *root / "config";
  if (auto xdg = EnvPath("XDG_CONFIG_HOME")) return *xdg / "zolaria";
  return HomeFolder() / ".config" / "zolaria";
}

fs::path LibraryFolder() {
  if (auto root = EnvPath("ZOLARIA_HOME")) return *root / "data";
  if (auto xdg = EnvPath("XDG_DATA_HOME")) return *xdg / "zolaria";
  return HomeFolder() / ".local" / "share" / "zolaria";
}

fs::path ProgramFolder() {
  std::error_code ec;
  // The program's own data stays where the program is: a home made by hand without a program
  // folder of its own still has the genre list and the stock characters.
  if (auto root = EnvPath("ZOLARIA_HOME"))
    if (fs::is_directory(*root / "program", ec)) return *root / "program";
  const fs::path exe_dir = ExecutableFolder();
  if (!exe_dir.empty()) {
    const fs::path installed = exe_dir.parent_path() / "share" / "zolaria";
    if (fs::is_directory(installed, ec)) return installed;
  }
  // Run from a build tree: the sources' data folder is the current one.
  if (fs::is_directory(ZOLARIA_SOURCE_DATA_DIR, ec)) return ZOLARIA_SOURCE_DATA_DIR;
  return ZOLARIA_INSTALL_DATA_DIR;
}

fs::path InstalledCharacterFolder() { return ProgramFolder() / "chardata"; }
fs::path UserCharacterFolder() { return LibraryFolder() / "chardata"; }

std::vector<fs::path> CharacterFolders() { return {InstalledCharacterFolder(), UserCharacterFolder()}; }

fs::path StateFolder() {
  if (auto root = EnvPath("ZOLARIA_HOME")) return *root / "state";
  if (auto xdg = EnvPath("XDG_STATE_HOME")) return *xdg / "zolaria";
  return HomeFolder() / ".local" / "state" / "zolaria";
}

bool FolderIsWritable(const fs::path& folder) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return false;
#ifdef _WIN32
  return ::_access(folder.string().c_str(), 2) == 0;
#else
  return ::access(folder.c_str(), W_OK) == 0;
#endif
}

bool IsInstalledFolder(const fs::path& folder) {
  const std::string path = folder.lexically_normal().generic_string();
  for (const char* system : {"/usr", "/lib", "/lib32", "/lib64", "/libx32", "/bin", "/sbin", "/opt", "/etc"}) {
    const std::string root(system);
    if (path == root || path.rfind(root + "/", 0) == 0) return true;
  }
  return false;
}

bool EnsureFolder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  return fs::is_directory(folder, ec);
}

}  // namespace platform
