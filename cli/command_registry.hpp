#pragma once
// The zolaria command line: each command word registers itself from its own file.
#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

struct GlobalOptions {
  // "usb" or "emulator:IMAGE[,option=value...]"; from --dock or ZOLARIA_DOCK; empty when unset.
  std::string dock;
};

struct CommandContext {
  std::vector<std::string> args;  // the words after the command words
  GlobalOptions global;
  std::ostream& out;
  std::ostream& err;
};

using CommandFn = int (*)(CommandContext&);

struct Command {
  const char* name;   // the command words ("version", "card show")
  const char* usage;  // one line per form, without the program name
  CommandFn run;
};

// Exit codes shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the job could not be done
inline constexpr int kExitUsage = 2;    // the command line was wrong

class CommandRegistrar {
 public:
  explicit CommandRegistrar(Command command);
};

const std::vector<Command>& Commands();
int RunCommandLine(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace cli
