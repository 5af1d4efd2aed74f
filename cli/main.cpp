/*
 * Passes the arguments without the program name to RunCommandLine.
 */
#include <iostream>

#include "cli/command_registry.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return cli::RunCommandLine(args, std::cout, std::cerr);
}
