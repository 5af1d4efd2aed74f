/*
 * Registers the version command through a namespace-level registrar object; Define hands back
 * RunVersion, which writes the version and the current dock identity on one line and returns
 * kExitOk.
 */
#include <ostream>

#include "cli/command_registry.hpp"
#include "dock/interface/dock_identity.hpp"

namespace cli {
namespace {

int RunVersion(CommandContext& ctx) {
  ctx.out << "zolaria " ZOLARIA_VERSION " (dock " << dock::DockIdText(dock::CurrentDockIdentity()) << ")\n";
  return kExitOk;
}

CommandRun Define(CommandOptions&) { return RunVersion; }

const CommandRegistrar registrar({"version", "version", "the program's version and the dock identifiers it looks for",
                                  Define});

}  // namespace
}  // namespace cli
