#include "remover/windows_tree.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "remover/registry_syntax.hpp"

namespace remover {

namespace {

namespace fs = std::filesystem;

// Windows builds these paths in buffers of 260 characters.
constexpr size_t kMaxPath = 259;

fs::path HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return ".";
}

// Entries of `dir` named `name` without regard to case; the exact name first.
std::vector<fs::path> Matches(const fs::path& dir, const std::string& name, bool want_folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  auto fits = [&](const fs::path& p) {
    std::error_code e;
    const auto status = fs::symlink_status(p, e);
    if (e || !fs::exists(status)) return false;
    if (want_folder) return fs::is_directory(p, e);
    return !fs::is_directory(status);
  };
  if (fits(dir / name)) found.push_back(dir / name);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry != name && EqualsIgnoringCase(entry, name) && fits(it->path())) found.push_back(it->path());
  }
  return found;
}

}  // namespace

WindowsTree WindowsTree::Choose(const std::optional<fs::path>& root_option) {
  if (root_option && !root_option->empty()) return WindowsTree(*root_option);
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix) return WindowsTree(prefix);
  return WindowsTree(HomeFolder() / ".wine");
}

std::vector<fs::path> WindowsTree::Locate(std::string_view windows_path) const {
  if (windows_path.size() > kMaxPath) return {};
  if (windows_path.size() < 3 || !EqualsIgnoringCase(windows_path.substr(0, 3), "c:\\")) return {};
  std::vector<std::string> names;
  for (size_t start = 3; start <= windows_path.size();) {
    auto sep = windows_path.find('\\', start);
    if (sep == std::string_view::npos) sep = windows_path.size();
    std::string name(windows_path.substr(start, sep - start));
    start = sep + 1;
    if (name.empty()) continue;  // "\\" reads as one separator, as Windows does
    if (name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
      return {};
    names.push_back(std::move(name));
  }
  if (names.empty()) return {};

  std::vector<fs::path> folders{root_ / "drive_c"};
  for (size_t i = 0; i + 1 < names.size() && !folders.empty(); ++i) {
    std::vector<fs::path> next;
    for (const auto& f : folders)
      for (auto& m : Matches(f, names[i], true)) next.push_back(std::move(m));
    folders = std::move(next);
  }
  std::vector<fs::path> files;
  for (const auto& f : folders)
    for (auto& m : Matches(f, names.back(), false)) files.push_back(std::move(m));
  return files;
}

}  // namespace remover
