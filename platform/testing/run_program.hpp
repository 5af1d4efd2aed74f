#pragma once
// Runs a program of the build as a user would, its standard input from text, and captures what
// it writes. Shared by the tests of every module; a POSIX form (fork and exec) and a Windows form
// (CreateProcess).
#include <map>
#include <string>
#include <vector>

namespace zolaria::testing {

struct ProgramRun {
  int exit_code = -1;  // 128 + the signal's number when a signal ended it
  std::string out;
  std::string err;
};

// `env` entries are set for the child only; an empty value unsets the variable.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env = {}, const std::string& stdin_text = "");

}  // namespace zolaria::testing
