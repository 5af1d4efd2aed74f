// zolaria format: initialises the watch's card after asking; every song on it is given up.
#include <memory>
#include <ostream>
#include <string>

#include "cli/command_registry.hpp"
#include "cli/watch_session.hpp"

namespace cli {
namespace {

// Initialises the card through the opened dock, then reads the song list back as a check that the
// new card is readable. The capacity is asked for only after that read, so the printed figures
// describe the formatted card.
int RunFormat(CommandContext& ctx) {
  WatchSession watch(ctx);
  if (!watch.OpenDock()) return kExitFailure;
  const CardWriteScope writing(ctx);
  if (FormatWatch(watch.record(), watch.songs()) == 0) {
    // A refused question and a failed format both return 0; the count of refusals tells them
    // apart, and both end as failures.
    if (watch.messages().refused > 0) return ctx.Fail("the card was not formatted");
    return ctx.Fail("the card could not be formatted");
  }
  if (ReadSongList(watch.record(), watch.songs()) == 0) return ctx.Fail("the formatted card could not be read back");
  uint32_t total_kb = 0, free_kb = 0;
  watch.Capacity(total_kb, free_kb);
  ctx.out << "formatted: no songs, " << free_kb << " of " << total_kb << " KB free\n";
  return kExitOk;
}

CommandRun Define(CommandOptions&) {
  return [](CommandContext& ctx) { return RunFormat(ctx); };
}

const CommandRegistrar registrar({"format", "format", "initialises the watch's card (asks first; --yes answers)", Define});

}  // namespace
}  // namespace cli
