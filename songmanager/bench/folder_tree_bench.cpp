// Lists one folder of many MP3 files into the folder tree, as opening it in the window does,
// and prints the time of each pass and the file-system lookups per entry beyond the listing.
//   folder_tree_bench [--files N] [--passes P] [--folder DIR]
// Without --folder the files are made in a temporary folder and removed afterwards. The first
// pass may be cold; the passes after it are warm.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "songmanager/folders/folder_tree.hpp"

namespace {
namespace fs = std::filesystem;
using songmanager::TreeItemId;
}  // namespace

int main(int argc, char** argv) {
  unsigned files = 10000, passes = 5;
  fs::path folder;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--files") == 0) files = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    if (std::strcmp(argv[i], "--passes") == 0) passes = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
  }
  fs::path made;
  if (folder.empty()) {
    std::string pattern = (fs::temp_directory_path() / "folder-tree-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    made = pattern;
    folder = made / "Music";
    fs::create_directory(folder);
    for (unsigned i = 0; i < files; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "Track %05u - Some Artist.mp3", i);
      std::ofstream(folder / name) << "ID3";
    }
  }
  std::printf("folder %s\n", folder.c_str());
  for (unsigned pass = 0; pass < passes; ++pass) {
    songmanager::DiskFolderSource source;
    songmanager::FolderTree tree(&source);
    // The folder as a drive: the root's expansion lists it, as opening a folder in the window would.
    const auto start = std::chrono::steady_clock::now();
    tree.FillDriveTree({{"(bench)", folder.string(), songmanager::kImageFixedDrive}});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const TreeItemId drive = tree.item(tree.root())->children.at(0);
    const auto& c = source.counters();
    std::printf("pass %u: %zu items listed in %.4f s (%.2f us per entry), %llu listing(s), %llu entries, "
                "%.3f lookups per entry beyond the listing\n",
                pass + 1, tree.item(drive)->children.size(), seconds,
                c.entries ? seconds * 1e6 / static_cast<double>(c.entries) : 0.0,
                static_cast<unsigned long long>(c.listings), static_cast<unsigned long long>(c.entries),
                c.entries ? static_cast<double>(c.entry_lookups) / static_cast<double>(c.entries) : 0.0);
  }
  if (!made.empty()) {
    std::error_code ec;
    fs::remove_all(made, ec);
  }
  return 0;
}
