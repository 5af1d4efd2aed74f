// zolaria --dock emulator:IMAGE dock control ACTION...: steers the emulated dock on IMAGE that
// another program (the song manager, a long dock probe) is running, through its control file.
#include <ostream>

#include "cli/command_registry.hpp"
#include "dock/emulator/control_file.hpp"
#include "dock/emulator/emulator_setting.hpp"

namespace cli {
namespace {

int RunDockControl(CommandContext& ctx) {
  namespace emu = dock::emulator;
  if (ctx.args.empty()) {
    ctx.err << "usage: zolaria --dock emulator:IMAGE dock control watch-in|watch-out|unplug|replug...\n";
    return kExitUsage;
  }
  const auto parsed = emu::ParseEmulatorSetting(ctx.global.dock);
  if (!parsed.setting) {
    ctx.err << "zolaria dock control: only an emulated dock can be steered; name it with --dock emulator:IMAGE"
            << (ctx.global.dock.empty() ? std::string() : " (" + parsed.error + ")") << "\n";
    return kExitUsage;
  }
  std::vector<emu::DockAction> actions;
  for (const auto& word : ctx.args) {
    const auto action = emu::ParseDockAction(word);
    if (!action) {
      ctx.err << "zolaria dock control: unknown action '" << word << "': use watch-in, watch-out, unplug or replug\n";
      return kExitUsage;
    }
    actions.push_back(*action);
  }
  for (const auto action : actions) {
    std::string error;
    if (!emu::SendDockAction(parsed.setting->image, action, &error)) {
      ctx.err << "zolaria dock control: " << error << "\n";
      return kExitFailure;
    }
    ctx.out << "sent " << emu::DockActionWord(action) << " to the emulated dock on " << parsed.setting->image << "\n";
  }
  return kExitOk;
}

const CommandRegistrar registrar({"dock control",
                                  "  dock control watch-in|watch-out|unplug|replug...   (with --dock emulator:IMAGE)\n",
                                  RunDockControl});

}  // namespace
}  // namespace cli
