#pragma once
// Runs the built zolaria program as a user would and captures what it says.
#include <map>
#include <string>
#include <vector>

#include "testing/temp_folder.hpp"

namespace cli::testing {

struct ZolariaRun {
  int exit_code = -1;           // 128 + N for a program the signal N ended
  bool ended_by_signal = false;  // killed by a signal rather than ending by itself
  std::string out;
  std::string err;
};

// `env` entries are set for the child only; an empty value unsets the variable.
ZolariaRun RunZolaria(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
                      const std::string& stdin_text = "");

// The same, sending `signal` once `marker` shows on standard output or error (none when the program
// ends before it shows).
ZolariaRun RunZolariaSignalled(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                               const std::string& marker, int signal);

using TempFolder = zolaria::testing::TempFolder;

}  // namespace cli::testing
