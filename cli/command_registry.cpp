#include "cli/command_registry.hpp"

#include <algorithm>
#include <cstdlib>
#include <ostream>

namespace cli {
namespace {
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

std::vector<std::string> SplitWords(const std::string& name) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < name.size()) {
    const size_t space = name.find(' ', at);
    const size_t end = space == std::string::npos ? name.size() : space;
    if (end > at) words.push_back(name.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

void PrintUsage(std::ostream& os) {
  os << "usage: zolaria [--dock usb | --dock emulator:IMAGE[,option=value...]] COMMAND ...\n";
  auto commands = Registry();
  std::sort(commands.begin(), commands.end(),
            [](const Command& a, const Command& b) { return std::string(a.name) < b.name; });
  for (const auto& c : commands) os << c.usage;
}
}  // namespace

CommandRegistrar::CommandRegistrar(Command command) { Registry().push_back(command); }

const std::vector<Command>& Commands() { return Registry(); }

int RunCommandLine(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err) {
  GlobalOptions global;
  if (const char* env = std::getenv("ZOLARIA_DOCK")) global.dock = env;
  size_t i = 0;
  for (; i < argv.size(); ++i) {
    const std::string& word = argv[i];
    if (word == "--dock") {
      if (i + 1 >= argv.size()) {
        err << "zolaria: --dock needs a value: usb or emulator:IMAGE\n";
        return kExitUsage;
      }
      global.dock = argv[++i];
    } else if (word.rfind("--dock=", 0) == 0) {
      global.dock = word.substr(7);
    } else if (word == "--help" || word == "-h" || word == "help") {
      PrintUsage(out);
      return kExitOk;
    } else {
      break;
    }
  }
  if (i >= argv.size()) {
    PrintUsage(err);
    return kExitUsage;
  }
  // The longest registered name whose words open the rest of the line wins ("card show").
  const Command* best = nullptr;
  size_t best_words = 0;
  for (const auto& c : Registry()) {
    const auto words = SplitWords(c.name);
    if (words.size() <= best_words || i + words.size() > argv.size()) continue;
    if (std::equal(words.begin(), words.end(), argv.begin() + static_cast<long>(i))) {
      best = &c;
      best_words = words.size();
    }
  }
  if (best != nullptr) {
    CommandContext context{{argv.begin() + static_cast<long>(i + best_words), argv.end()}, global, out, err};
    return best->run(context);
  }
  err << "zolaria: unknown command '" << argv[i] << "'\n";
  PrintUsage(err);
  return kExitUsage;
}

}  // namespace cli
