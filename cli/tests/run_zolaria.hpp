#pragma once
// Runs the built zolaria program as a user would and captures what it says.
#include <map>
#include <string>
#include <vector>

namespace cli::testing {

struct ZolariaRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// `env` entries are set for the child only; an empty value unsets the variable.
ZolariaRun RunZolaria(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                      const std::string& stdin_text = "");

// A fresh folder under the system's temporary folder, removed when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace cli::testing
