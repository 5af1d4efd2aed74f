#pragma once
// --help and --version for the programs whose other arguments are their own (the windows take
// Qt's, the remover its Windows-style words): answered before anything else starts, so they
// work without a display and change nothing.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace platform {

struct ProgramOption {
  std::string names;  // "--root DIR", "/M"
  std::string text;
};

struct ProgramHelp {
  std::string program;   // "zolsync"
  std::string version;   // "0.1.0"
  std::string summary;   // one line
  std::string usage;     // after "usage: "
  std::vector<ProgramOption> options;  // besides --help and --version
  std::string epilogue;  // environment and the like; may be empty
};

// The exit code when `args` (the words after the program's name) ask for the help or the
// version, which is then written to `out`; nothing otherwise. "--" ends the words looked at.
std::optional<int> AnswerHelpOrVersion(const std::vector<std::string>& args, const ProgramHelp& help, std::ostream& out);

}  // namespace platform
