#pragma once
// A fresh folder under the system's temporary folder for one test, removed with everything in
// it when the object goes. Shared by the tests of every module, which include it as
// "testing/temp_folder.hpp" through zol_test_support (cmake/ZolariaIncludeRoots.cmake).
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace zolaria::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zolaria-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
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
