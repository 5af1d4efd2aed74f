// zolremove: takes the dock's driver off the Windows tree given with --root DIR (else the Wine
// prefix in $WINEPREFIX, else ~/.wine). Options: /m silent run; /d self-deletion off;
// --device VVVV:PPPP removes another device than the build's dock (the question names it).
// Exit code: 0 when the removal worked or was cancelled, 1 when it failed, 2 for a bad option.
// Stop Wine first (wineserver -k): a running wineserver writes its own copy of the registry
// back over the file.
#include <unistd.h>

#include <iostream>
#include <memory>

#include "platform/message_box.hpp"
#include "remover/driver_remover.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto program = remover::SplitProgramArguments(args);
  if (program.root_without_folder) {
    std::cerr << "zolremove: --root needs a folder\n";
    return 2;
  }
  std::optional<dock::DockIdentity> device;
  if (program.device_without_value || program.device) {
    device = program.device ? dock::ParseDockIdentity(*program.device) : std::nullopt;
    if (!device) {
      std::cerr << "zolremove: --device needs the vendor and product identifiers as VVVV:PPPP in hexadecimal"
                << (program.device ? ", not \"" + *program.device + "\"" : std::string()) << "\n";
      return 2;
    }
  }
  const auto settings = remover::ReadCommandLine(program.command_line);
  // Only someone at a terminal can answer the question; otherwise it takes its safe answer.
  std::istream* answers = ::isatty(STDIN_FILENO) ? &std::cin : nullptr;
  platform::SetMessageBoxPort(std::make_shared<platform::TerminalMessageBox>(std::cout, answers));

  const auto tree = remover::WindowsTree::Choose(program.root);
  const auto report = remover::RunRemover(settings, remover::StringTable::BuiltIn(device), tree);
  if (report.outcome != remover::RemovalOutcome::Failed) return 0;
  if (settings.messages && !report.error.empty()) std::cerr << "zolremove: " << report.error << "\n";
  return 1;
}
