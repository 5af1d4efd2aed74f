#include <iostream>

#include "cli/command_registry.hpp"
#include "platform/terminal.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const int status = cli::RunCommandLine(args, std::cout, std::cerr);
  // Ctrl+C (or SIGTERM, SIGHUP) taken while the card was written: the command stopped where that
  // was safe, and its status tells the shell why it ended.
  if (const int signal = platform::InterruptSignal(); signal != 0) return 128 + signal;
  return status;
}
