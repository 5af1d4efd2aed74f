// zolaria character N NAME|FILE.chr|none: the animated figure the watch shows while song N plays.
#include <memory>
#include <ostream>
#include <string>

#include "cli/command_registry.hpp"
#include "cli/watch_session.hpp"

namespace cli {
namespace {

// Changes the character of one song in the watch's list and writes the list back to the card. The
// character is parsed before the watch is opened, so a bad name costs no card access. The song
// number can only be checked afterwards, against the count of the opened list. SetAnimationData
// then changes the entry, and UpdateSongList carries the change to the watch.
struct Options {
  std::string song, character;
};

int RunCharacter(CommandContext& ctx, const Options& o) {
  WatchSession watch(ctx);
  ZolCharacterSelection selection{};
  if (!ParseCharacter(ctx, o.character, selection)) return kExitUsage;
  if (!watch.Open()) return kExitFailure;
  uint32_t index = 0;
  if (!ParseSongNumber(ctx, o.song, watch.SongCount(), index)) return kExitUsage;
  // A result of 0 ends the command before the update, so nothing is written.
  if (SetAnimationData(watch.songs(), index, &selection) == 0) return ctx.Fail("the character could not be set");
  const CardWriteScope writing(ctx);
  if (UpdateSongList(watch.record(), watch.songs(), 1) == 0) return ctx.Fail("the character could not be written to the watch");
  // The wording follows the parsed selection, not the typed word: chosen is 0 when the song is to
  // show no character.
  ctx.out << "song " << o.song << (selection.chosen != 0 ? " shows " + o.character : std::string(" shows no character")) << "\n";
  return kExitOk;
}

CommandRun Define(CommandOptions& options) {
  auto o = std::make_shared<Options>();
  options.Argument("N", o->song, "the song's number as \"zolaria list\" shows it");
  options.Argument("CHARACTER", o->character, "a pattern name from the character folders, a .chr file, or none");
  return [o](CommandContext& ctx) { return RunCharacter(ctx, *o); };
}

const CommandRegistrar registrar({"character", "character N NAME|FILE.chr|none",
                                  "sets the character pattern of a song on the watch", Define});

}  // namespace
}  // namespace cli
