// zolaria adopt: where the card's identity check would ask to initialise the card (no record
// file, one of another card, or one out of date), keeps the card's songs by rebuilding the record
// file from the card's own directory.
#include <memory>
#include <ostream>
#include <string>

#include "cli/command_registry.hpp"
#include "cli/text.hpp"
#include "cli/watch_session.hpp"
#include "zolcard/zolcard_extra.h"

namespace cli {
namespace {

int RunAdopt(CommandContext& ctx) {
  WatchSession watch(ctx);
  if (!watch.OpenDock()) return kExitFailure;
  switch (ZolAdoptCard(watch.record(), watch.songs())) {
    case ZOL_ADOPTED: {
      uint32_t total_kb = 0, free_kb = 0;
      watch.Capacity(total_kb, free_kb);
      ctx.out << "adopted the card's " << watch.SongCount() << " songs into " << PathForTerminal(watch.RecordFilePath())
              << "; " << free_kb << " KB free\n";
      return kExitOk;
    }
    case ZOL_ADOPT_ALREADY_KNOWN:
      ctx.out << "the record file " << PathForTerminal(watch.RecordFilePath())
              << " already describes this card; nothing changed\n";
      return kExitOk;
    default:
      return ctx.Fail("nothing was changed on the card or in the record file");
  }
}

CommandRun Define(CommandOptions&) {
  return [](CommandContext& ctx) { return RunAdopt(ctx); };
}

const CommandRegistrar registrar({"adopt", "adopt",
                                  "keeps the songs of a card the record file does not describe: the record file is "
                                  "rebuilt from the card's own directory",
                                  Define});

}  // namespace
}  // namespace cli
