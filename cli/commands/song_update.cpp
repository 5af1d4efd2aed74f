// zolaria update [--verify]: writes whatever the song list holds that the card lacks, and with
// --verify reads the card back: each song against its source file and the directory against the
// list.
#include <memory>
#include <ostream>
#include <vector>

#include "cli/command_registry.hpp"
#include "cli/commands/verify_writes.hpp"
#include "cli/watch_session.hpp"

namespace cli {
namespace {

int RunUpdate(CommandContext& ctx, bool verify) {
  WatchSession watch(ctx);
  if (!watch.Open()) return kExitFailure;
  const CardWriteScope writing(ctx);
  if (UpdateSongList(watch.record(), watch.songs(), 1) == 0) return ctx.Fail("the watch could not be updated");
  if (!verify) {
    ctx.out << "the watch is up to date\n";
    return kExitOk;
  }
  std::vector<uint32_t> all;
  for (uint32_t k = 0; k < watch.SongCount(); ++k) all.push_back(k);
  // Nothing was written by this run, so a difference is reported and nothing is taken back.
  if (!VerifyWrites(watch, all, false)) return ctx.Fail("the card does not hold what was written to it");
  return kExitOk;
}

CommandRun Define(CommandOptions& options) {
  auto verify = std::make_shared<bool>(false);
  options.Flag("--verify", *verify, "read the card back and compare every song with its file and the directory with the list");
  return [verify](CommandContext& ctx) { return RunUpdate(ctx, *verify); };
}

const CommandRegistrar registrar({"update", "update [--verify]",
                                  "writes the song list to the watch; --verify reads it back", Define});

}  // namespace
}  // namespace cli
