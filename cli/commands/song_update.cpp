// zolaria update [--verify]: writes whatever the song list holds that the card lacks. With
// --verify the library reads back each song and each directory area as it writes them, and the
// songs already on the card are compared with their source files, the directory with the list.
#include <memory>
#include <ostream>
#include <vector>

#include "cli/command_registry.hpp"
#include "cli/commands/verify_writes.hpp"
#include "cli/watch_session.hpp"
#include "zolcard/zolcard_extra.h"

namespace cli {
namespace {

int RunUpdate(CommandContext& ctx, bool verify) {
  WatchSession watch(ctx);
  if (!watch.Open()) return kExitFailure;
  std::vector<uint32_t> written, earlier;
  for (uint32_t k = 0; k < watch.SongCount(); ++k)
    (ZOL_SONG_BUFFER_HEAD(watch.songs())->on_card[k] == 0 ? written : earlier).push_back(k);
  const CardWriteScope writing(ctx);
  const auto pending = watch.PendingSongs();
  ZolVerifyNextUpdate(verify ? 1 : 0);
  const bool updated = UpdateSongList(watch.record(), watch.songs(), 1) != 0;
  bool same = true;
  if (verify && !written.empty()) same = ReportUpdateReadBack(watch, written, updated);
  if (!updated) {
    watch.ReportFailedUpdate(pending);
    return ctx.Fail("the watch could not be updated");
  }
  if (!verify) {
    ctx.out << "the watch is up to date\n";
    return kExitOk;
  }
  // The songs this run did not write are compared with their files; a difference there is only
  // reported, since the card held those songs before.
  if (!VerifyWrites(watch, earlier)) same = false;
  if (!same) return ctx.Fail("the card does not hold what was written to it, or a song could not be compared");
  return kExitOk;
}

CommandRun Define(CommandOptions& options) {
  auto verify = std::make_shared<bool>(false);
  options.Flag("--verify", *verify,
               "read back each song written and the directory as they are written (a song that differs stays "
               "pending), then compare the songs already on the watch with their files and the directory with "
               "the list");
  return [verify](CommandContext& ctx) { return RunUpdate(ctx, *verify); };
}

const CommandRegistrar registrar({"update", "update [--verify]",
                                  "writes the song list to the watch; --verify reads it back", Define});

}  // namespace
}  // namespace cli
