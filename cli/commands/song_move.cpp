// zolaria move FROM TO: puts a song at another place in the watch's list; only the order on the
// card changes.
#include <memory>
#include <ostream>
#include <string>

#include "cli/command_registry.hpp"
#include "cli/watch_session.hpp"

namespace cli {
namespace {

struct Options {
  std::string from, to;
};

int RunMove(CommandContext& ctx, const Options& o) {
  WatchSession watch(ctx);
  if (!watch.Open()) return kExitFailure;
  const uint32_t count = watch.SongCount();
  uint32_t from = 0, to = 0;
  if (!ParseSongNumber(ctx, o.from, count, from) || !ParseSongNumber(ctx, o.to, count, to)) return kExitUsage;
  if (from == to) {
    ctx.out << "song " << o.from << " is already there\n";
    return kExitOk;
  }
  if (MoveSongList(watch.songs(), to, from) == 0) return ctx.Fail("the song could not be moved");
  const CardWriteScope writing(ctx);
  if (UpdateSongList(watch.record(), watch.songs(), 1) == 0) return ctx.Fail("the new order could not be written to the watch");
  ctx.out << "moved song " << o.from << " to " << o.to << "\n";
  return kExitOk;
}

CommandRun Define(CommandOptions& options) {
  auto o = std::make_shared<Options>();
  options.Argument("FROM", o->from, "the song's number now");
  options.Argument("TO", o->to, "its number afterwards");
  return [o](CommandContext& ctx) { return RunMove(ctx, *o); };
}

const CommandRegistrar registrar({"move", "move FROM TO", "moves a song to another place in the watch's list", Define});

}  // namespace
}  // namespace cli
