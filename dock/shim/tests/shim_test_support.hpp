#pragma once
// Helpers for reading zolpipe.log in tests.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "testing/temp_folder.hpp"

namespace dock::shim::testing {

// A fresh folder under the temporary folder, removed at the end.
using ScratchFolder = zolaria::testing::TempFolder;

// The messages of a log file without their time and thread prefix; a line whose prefix is not
// of the exact form is kept whole, so it shows up in a failed comparison.
inline std::vector<std::string> LogMessages(const std::filesystem::path& file) {
  static const std::regex prefix(R"(^\d\d:\d\d:\d\d\.\d\d\d \[\d+\] )");
  std::vector<std::string> messages;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    messages.push_back(std::regex_search(line, m, prefix) ? m.suffix().str() : "BAD PREFIX: " + line);
  }
  return messages;
}

inline bool HasMessage(const std::vector<std::string>& messages, const std::string& wanted) {
  for (const auto& m : messages)
    if (m == wanted) return true;
  return false;
}

inline size_t CountPrefix(const std::vector<std::string>& messages, const std::string& start) {
  size_t n = 0;
  for (const auto& m : messages)
    if (m.rfind(start, 0) == 0) ++n;
  return n;
}

}  // namespace dock::shim::testing
