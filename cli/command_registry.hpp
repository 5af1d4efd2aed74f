#pragma once
// The zolaria command line. Each command lives in its own file under commands/ and registers
// itself with the options and arguments it takes; CLI11 parses them all, so every command gets
// the same --help, the same errors for a wrong command line and the same exit codes.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace cli {

struct GlobalOptions {
  // "usb" or "emulator:IMAGE[,option=value...]"; from --dock or ZOLARIA_DOCK; empty when unset.
  std::string dock;
  // How the card library's questions are answered: --yes, --no, or asked on the terminal.
  enum class Answer { Ask, Yes, No } answer = Answer::Ask;
  // "zolpipe" or "zoldock": the transport that serves the dock; from --transport, else
  // ZOLARIA_TRANSPORT, else zolpipe (the process's dock service decides it).
  std::string transport;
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

// What a command takes, declared from its file and parsed by the command's own CLI11 parser.
// Only the registry includes CLI11: its header costs seconds of compiling in every file.
class CommandOptions {
 public:
  explicit CommandOptions(CLI::App& app) : app_(app) {}
  // --name, without a value.
  void Flag(const std::string& name, bool& into, const std::string& help);
  // --name VALUE or --name=VALUE; stays empty when not given.
  void Value(const std::string& name, const std::string& value_name, std::optional<std::string>& into,
             const std::string& help);
  // One word in its place; the command line is wrong without it.
  void Argument(const std::string& name, std::string& into, const std::string& help);
  // Every word left, any number (after "--" also words that start with "-").
  void Arguments(const std::string& name, std::vector<std::string>& into, const std::string& help);

 private:
  CLI::App& app_;
};

struct Command {
  const char* name;     // the command words ("card show")
  const char* usage;    // its form after the program name ("card show IMAGE [--json]")
  const char* summary;  // one line for --help
  // Declares the command's options and arguments and returns what runs the command with the
  // values parsed into them. Called afresh for every command line.
  CommandRun (*define)(CommandOptions& options);
};

class CommandRegistrar {
 public:
  explicit CommandRegistrar(Command command);
};

const std::vector<Command>& Commands();
int RunCommandLine(const std::vector<std::string>& argv, std::ostream& out, std::ostream& err);

}  // namespace cli
