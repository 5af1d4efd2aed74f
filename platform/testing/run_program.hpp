#pragma once
// Runs a program of the build as a user would, its standard input from text, and captures what
// it writes. Shared by the tests of every module; a POSIX form (fork and exec) and a Windows form
// (CreateProcess).
#include <map>
#include <string>
#include <vector>

namespace zolaria::testing {

struct ProgramRun {
  int exit_code = -1;            // 128 + the signal's number when a signal ended it
  bool ended_by_signal = false;  // killed by a signal rather than ending by itself
  std::string out;
  std::string err;
};

// `env` entries are set for the child only; an empty value unsets the variable. With `signal`
// (POSIX only), the signal is sent once `marker` shows on standard output or error.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {}, const std::string& stdin_text = "",
                      const std::string& marker = "", int signal = 0);

}  // namespace zolaria::testing
