// zolaria --dock emulator:IMAGE dock control ACTION...: steers the emulated dock on IMAGE that
// another program (the song manager, a long dock probe) is running, through its control file.
#include <filesystem>
#include <memory>
#include <ostream>
#include <system_error>

#include "cli/command_registry.hpp"
#include "dock/emulator/control_file.hpp"
#include "dock/emulator/emulator_setting.hpp"

namespace cli {
namespace {

int RunDockControl(CommandContext& ctx, const std::vector<std::string>& words) {
  namespace emu = dock::emulator;
  if (words.empty()) return ctx.UsageError("which action? watch-in, watch-out, unplug or replug");
  const auto parsed = emu::ParseEmulatorSetting(ctx.global.dock);
  if (!parsed.setting) {
    return ctx.UsageError("only an emulated dock can be steered; name it with --dock emulator:IMAGE" +
                          (ctx.global.dock.empty() ? std::string() : " (" + parsed.error + ")"));
  }
  std::vector<emu::DockAction> actions;
  for (const auto& word : words) {
    const auto action = emu::ParseDockAction(word);
    if (!action) return ctx.UsageError("unknown action '" + word + "': use watch-in, watch-out, unplug or replug");
    actions.push_back(*action);
  }
  // Without its image no emulated dock can be running; a control file would only be left behind.
  const std::string& image = parsed.setting->image;
  std::error_code ec;
  if (!std::filesystem::exists(image, ec)) {
    return ctx.Fail("cannot write to the emulated dock on " + image + ": there is no card image " + image +
                    " (make one with: zolaria card create " + image + ")");
  }
  if (std::filesystem::is_directory(image, ec)) {
    return ctx.Fail("cannot write to the emulated dock on " + image + ": " + image + " is a folder, not a card image");
  }
  // The emulated dock runs only on a regular file (or a link to one): a FIFO or device has none.
  if (!std::filesystem::is_regular_file(image, ec)) {
    return ctx.Fail("cannot write to the emulated dock on " + image + ": " + image +
                    " is not a regular file, so no emulated dock runs on it");
  }
  for (const auto action : actions) {
    std::string error;
    if (!emu::SendDockAction(image, action, &error)) return ctx.Fail(error);
    ctx.out << "sent " << emu::DockActionWord(action) << " to the emulated dock on " << image << "\n";
  }
  return kExitOk;
}

CommandRun Define(CommandOptions& take) {
  auto words = std::make_shared<std::vector<std::string>>();
  take.Arguments("ACTION", *words, "watch-in, watch-out, unplug or replug, sent in the order given");
  return [words](CommandContext& ctx) { return RunDockControl(ctx, *words); };
}

const CommandRegistrar registrar({"dock control",
                                  "--dock emulator:IMAGE dock control watch-in|watch-out|unplug|replug...",
                                  "steers the emulated dock another program runs on IMAGE", Define});

}  // namespace
}  // namespace cli
