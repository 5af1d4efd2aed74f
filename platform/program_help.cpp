#include "platform/program_help.hpp"

#include <algorithm>

namespace platform {

std::optional<int> AnswerHelpOrVersion(const std::vector<std::string>& args, const ProgramHelp& help, std::ostream& out) {
  for (const std::string& word : args) {
    if (word == "--") break;
    if (word == "--version") {
      out << help.program << " " << help.version << "\n";
      return 0;
    }
    if (word != "--help") continue;
    std::vector<ProgramOption> options = help.options;
    options.push_back({"--help", "print this help and end"});
    options.push_back({"--version", "print the version and end"});
    size_t width = 0;
    for (const auto& o : options) width = std::max(width, o.names.size());
    out << help.summary << "\nusage: " << help.usage << "\n\nOptions:\n";
    for (const auto& o : options) out << "  " << o.names << std::string(width - o.names.size() + 2, ' ') << o.text << "\n";
    if (!help.epilogue.empty()) out << "\n" << help.epilogue << "\n";
    return 0;
  }
  return std::nullopt;
}

}  // namespace platform
