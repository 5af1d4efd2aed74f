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
  for (const auto& c : Registry()) {
    if (argv[i] == c.name) {
      CommandContext context{{argv.begin() + static_cast<long>(i) + 1, argv.end()}, global, out, err};
      return c.run(context);
    }
  }
  err << "zolaria: unknown command '" << argv[i] << "'\n";
  PrintUsage(err);
  return kExitUsage;
}

}  // namespace cli
