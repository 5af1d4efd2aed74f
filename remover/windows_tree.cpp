#include "remover/windows_tree.hpp"

#include <algorithm>
#include <cstdlib>

#include "platform/system_registry.hpp"
#include "platform/volumes.hpp"
#include "remover/registry_syntax.hpp"

namespace remover {

namespace {

namespace fs = std::filesystem;

// Windows builds these paths in buffers of 260 characters.
constexpr size_t kMaxPath = 259;

// Entries of the folder `dir` (below the root) named `name` without regard to case, the exact name
// first. A folder that is a link is not listed; `refusals` gets why. Links in a folder's place are
// returned as folders, so the next listing refuses them.
std::vector<fs::path> Matches(const fs::path& root, const fs::path& dir, const std::string& name, bool want_folder,
                              std::vector<std::string>* refusals) {
  std::vector<platform::FolderEntry> entries;
  const auto listed = platform::ListFolderBelow(root, dir, entries);
  if (listed.status == platform::ConfinedStatus::Link && refusals) refusals->push_back(listed.message);
  if (!listed.ok()) return {};
  std::stable_partition(entries.begin(), entries.end(), [&](const auto& e) { return e.name == name; });
  std::vector<fs::path> found;
  for (const auto& e : entries) {
    if (!EqualsIgnoringCase(e.name, name)) continue;
    const bool folder = e.kind == platform::EntryKind::Folder;
    // A link in a file's place is deleted itself; nothing it leads to is touched.
    if (want_folder ? folder || e.kind == platform::EntryKind::Link : !folder) found.push_back(dir / e.name);
  }
  return found;
}

}  // namespace

std::optional<WindowsTree> WindowsTree::RunningSystem() {
  if (!platform::HasSystemRegistry()) return std::nullopt;
  const fs::path folder = platform::SystemWindowsFolder();
  if (folder.empty() || !folder.has_root_name()) return std::nullopt;
  WindowsTree tree(folder.root_path());
  tree.windows_folder_ = folder.string();
  while (tree.windows_folder_.size() > 3 && tree.windows_folder_.back() == '\\') tree.windows_folder_.pop_back();
  return tree;
}

WindowsTree WindowsTree::Choose(const std::optional<fs::path>& root_option) {
  if (root_option && !root_option->empty()) return WindowsTree(*root_option);
  if (auto running = RunningSystem()) return *running;
  if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix) return WindowsTree(prefix);
  return WindowsTree(platform::HomeFolder() / ".wine");
}

std::vector<fs::path> WindowsTree::Locate(std::string_view windows_path, std::vector<std::string>* refusals) const {
  if (windows_path.size() > kMaxPath) return {};
  // A tree in a folder holds drive C: in "drive_c"; the running system's drive is its root.
  const std::string drive = running_system() ? windows_folder_.substr(0, 2) + "\\" : std::string("c:\\");
  if (windows_path.size() < 3 || !EqualsIgnoringCase(windows_path.substr(0, 3), drive)) return {};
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

  std::vector<fs::path> folders{running_system() ? fs::path() : fs::path("drive_c")};
  for (size_t i = 0; i + 1 < names.size() && !folders.empty(); ++i) {
    std::vector<fs::path> next;
    for (const auto& f : folders)
      for (auto& m : Matches(root_, f, names[i], true, refusals)) next.push_back(std::move(m));
    folders = std::move(next);
  }
  std::vector<fs::path> files;
  for (const auto& f : folders)
    for (auto& m : Matches(root_, f, names.back(), false, refusals)) files.push_back(root_ / m);
  return files;
}

platform::ConfinedResult WindowsTree::Delete(const fs::path& file) const {
  return platform::RemoveFileBelow(root_, file.lexically_relative(root_));
}

}  // namespace remover
