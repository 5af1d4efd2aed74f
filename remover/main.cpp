// zolremove: takes the dock's driver off the Windows tree given with --root DIR (else, run on
// Windows, the running system through its registry API; else the Wine prefix in $WINEPREFIX,
// else ~/.wine). Options: /m silent run; /d self-deletion off;
// --device VVVV:PPPP removes another device than the build's dock (the question names it).
// Exit code: 0 when the removal worked or was cancelled, 1 when it failed, 2 for a bad option.
// Stop Wine first (wineserver -k): a running wineserver writes its own copy of the registry
// back over the file.

#include <iostream>
#include <memory>

#include "platform/message_box.hpp"
#include "platform/program_help.hpp"
#include "platform/terminal.hpp"
#include "remover/driver_remover.hpp"

namespace {

platform::ProgramHelp Help() {
  return {"zolremove", ZOLARIA_VERSION,
          "zolremove: removes the Zolaria dock driver from a Windows 95/98 installation.",
          "zolremove [--root DIR] [--device VVVV:PPPP] [/M] [/D]",
          {{"--root DIR", "the Windows tree to work on (default: on Windows the running system, else $WINEPREFIX, else ~/.wine)"},
           {"--device VVVV:PPPP", "the USB vendor and product identifiers of the dock, instead of the build's"},
           {"/M", "silent: no questions and no messages"},
           {"/D", "taken for compatibility; the remover never schedules its own deletion"}},
          "A word starting with \"/\" or \"-\" is an option named by its second character (/m, -M, /M...);\n"
          "other words are ignored.\n"
          "Exit status: 0 removed or cancelled, 1 the removal failed, 2 a bad option."};
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto end = platform::AnswerHelpOrVersion(args, Help(), std::cout)) return *end;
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
  std::istream* answers = platform::StandardInputIsTerminal() ? &std::cin : nullptr;
  platform::SetMessageBoxPort(std::make_shared<platform::TerminalMessageBox>(std::cout, answers));

  const auto tree = remover::WindowsTree::Choose(program.root);
  const auto report = remover::RunRemover(settings, remover::StringTable::BuiltIn(device), tree);
  if (report.outcome != remover::RemovalOutcome::Failed) return 0;
  if (settings.messages && !report.error.empty()) std::cerr << "zolremove: " << report.error << "\n";
  return 1;
}
