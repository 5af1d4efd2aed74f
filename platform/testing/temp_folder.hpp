#pragma once
// A fresh folder under the system's temporary folder for one test, removed with everything in
// it when the object goes. Shared by the tests of every module, which include it as
// "testing/temp_folder.hpp" through zol_test_support (cmake/ZolariaIncludeRoots.cmake). A name
// is drawn until one is free: create_directory makes only a folder that was not there.
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace zolaria::testing {

class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const auto candidate = base / ("zolaria-test-" + std::to_string(random()));
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // A name inside the folder, as text, since most callers hand it on as a string.
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace zolaria::testing
