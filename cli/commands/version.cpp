#include <ostream>

#include "cli/command_registry.hpp"
#include "dock/interface/dock_identity.hpp"

namespace cli {
namespace {

int RunVersion(CommandContext& ctx) {
  ctx.out << "zolaria " ZOLARIA_VERSION " (dock " << dock::DockIdText(dock::CurrentDockIdentity()) << ")\n";
  return kExitOk;
}

const CommandRegistrar registrar({"version", "  version\n", RunVersion});

}  // namespace
}  // namespace cli
