/*
 * Splits the arguments in two stages. SplitProgramArguments first takes out the two options that
 * carry a value and joins the remaining words with blanks, then ReadCommandLine cuts that text at
 * blanks and tabs and sets the switches by letter. The order matters because a folder value may
 * itself begin with a slash.
 */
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
    // Trailing blanks leave an empty word here, and it is dropped like a lone "/", so word[1] is
    // there whenever the switch reads it.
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
  // "--name VALUE" or "--name=VALUE"; false when the word is not that option.
  auto take = [&args](size_t& i, std::string_view name, auto& value, bool& missing) {
    const std::string& word = args[i];
    if (word == name) {
      if (i + 1 < args.size() && !args[i + 1].empty()) {
        // Moving the caller's index takes the value out of the joined words; an empty value is not
        // consumed.
        value = args[++i];
      } else {
        missing = true;
      }
      return true;
    }
    if (word.size() > name.size() && word.starts_with(name) && word[name.size()] == '=') {
      if (word.size() > name.size() + 1) {
        value = word.substr(name.size() + 1);
      } else {
        missing = true;
      }
      return true;
    }
    return false;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    if (take(i, "--root", out.root, out.root_without_folder)) continue;
    if (take(i, "--device", out.device, out.device_without_value)) continue;
    const std::string& word = args[i];
    if (!out.command_line.empty()) out.command_line += ' ';
    out.command_line += word;
  }
  return out;
}

}  // namespace remover
