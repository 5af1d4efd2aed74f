#include "remover/command_line.hpp"

namespace remover {

RemoverSettings ReadCommandLine(std::string_view command_line) {
  RemoverSettings settings;
  size_t pos = 0;
  while (pos < command_line.size()) {
    while (pos < command_line.size() && (command_line[pos] == ' ' || command_line[pos] == '\t')) ++pos;
    const size_t start = pos;
    while (pos < command_line.size() && command_line[pos] != ' ' && command_line[pos] != '\t') ++pos;
    const std::string_view word = command_line.substr(start, pos - start);
    if (word.size() < 2 || (word[0] != '/' && word[0] != '-')) continue;
    switch (word[1]) {
      case 'M':
      case 'm': settings.messages = false; break;
      case 'D':
      case 'd': settings.self_delete = false; break;
      default: break;
    }
  }
  return settings;
}

ProgramArguments SplitProgramArguments(const std::vector<std::string>& args) {
  ProgramArguments out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--root") {
      if (i + 1 < args.size() && !args[i + 1].empty()) {
        out.root = args[++i];
      } else {
        out.root_without_folder = true;
      }
      continue;
    }
    if (word.starts_with("--root=")) {
      if (word.size() > 7) {
        out.root = word.substr(7);
      } else {
        out.root_without_folder = true;
      }
      continue;
    }
    if (!out.command_line.empty()) out.command_line += ' ';
    out.command_line += word;
  }
  return out;
}

}  // namespace remover
