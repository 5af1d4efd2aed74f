#pragma once
// The zolaria command line. Each command lives in its own file under commands/ and registers
// itself; it declares its options and arguments on its own parser (CLI11), so every command
// gets the same --help, the same errors for a wrong command line and the same exit codes.
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

struct GlobalOptions {
  // "usb" or "emulator:IMAGE[,option=value...]"; from --dock or ZOLARIA_DOCK; empty when unset.
  std::string dock;
};

// Exit codes shared by every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;  // the job could not be done
inline constexpr int kExitUsage = 2;    // the command line was wrong

struct CommandContext {
  GlobalOptions global;
  std::ostream& out;
  std::ostream& err;
  std::string name;   // the command words ("card show")
  std::string usage;  // its form after the program name

  // "zolaria card show: problem" and the command's usage on the error stream; kExitUsage.
  int UsageError(const std::string& problem) const;
  // "zolaria card show: problem" on the error stream; kExitFailure.
  int Fail(const std::string& problem) const;
  // "zolaria card show: warning: text" on the error stream.
  void Warn(const std::string& text) const;
};

using CommandRun = std::function<int(CommandContext&)>;

struct Command {
  const char* name;     // the command words ("card show")
  const char* usage;    // its form after the program name ("card show IMAGE [--json]")
  const char* summary;  // one line for --help
  // Declares the command's options and arguments on its parser and returns what runs the
  // command with the values parsed into them. Called afresh for every command line.
  CommandRun (*define)(CLI::App& app);
};

class CommandRegistrar {
 public:
  explicit CommandRegistrar(Command command);
};

const std::vector<Command>& Commands();
int RunCommandLine(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace cli
