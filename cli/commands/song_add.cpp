// zolaria add FILE... [--character NAME|FILE.chr]: analyses each MP3 file as the song manager
// does, adds the downloadable ones to the watch's song list and downloads them in one update.
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cardlib/layout/song_record.hpp"
#include "cli/command_registry.hpp"
#include "cli/commands/transcode_files.hpp"
#include "cli/commands/verify_writes.hpp"
#include "cli/text.hpp"
#include "cli/watch_session.hpp"
#include "songmanager/analysis/song_analyser.hpp"
#include "zolcard/zolcard_extra.h"

namespace cli {
namespace {

static_assert(sizeof(ZolSongRecord) == sizeof(cardlib::SongRecord));

struct Options {
  std::vector<std::string> files;
  std::optional<std::string> character;
  bool verify = false;
  bool transcode = false;
  std::optional<std::string> rate;
};

int RunAdd(CommandContext& ctx, const Options& options) {
  if (options.files.empty()) return ctx.UsageError("no file given");
  WatchSession watch(ctx);
  ZolCharacterSelection character{};
  if (options.character && !ParseCharacter(ctx, *options.character, character)) return kExitUsage;
  TranscodeOptions transcode;
  if (!ParseTranscodeOptions(ctx, options.transcode, options.rate, transcode)) return kExitUsage;
  if (!watch.Open()) return kExitFailure;

  songmanager::SongAnalyser analyser;
  TranscodeFolder transcoded;
  bool all_added = true;
  size_t added = 0;
  for (const auto& name : options.files) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(name, ec);
    const std::string path = ec ? name : absolute.string();
    const int errors_before = watch.messages().errors + watch.messages().warnings;
    bool analysed = analyser.AnalyseSongFile(path) == 1;
    if (!analyser.downloadable() && TranscodeRefusedFile(ctx, analyser, path, transcode, transcoded)) analysed = true;
    if (!analysed || !analyser.downloadable()) {
      all_added = false;
      // The analysis showed its own message; one that did not is named here.
      if (watch.messages().errors + watch.messages().warnings == errors_before)
        ctx.Warn(PathForTerminal(path) + ": not downloadable song data; not added");
      else
        ctx.Warn(PathForTerminal(path) + ": not added");
      continue;
    }
    ZolSongRecord record;
    std::memcpy(&record, &analyser.pending_record(), sizeof record);
    std::memcpy(&record.character, &character, sizeof character);
    if (AddSongData(watch.record(), watch.songs(), &record) == 0) {
      all_added = false;
      ctx.Warn(PathForTerminal(path) + ": not added (" + watch.messages().last_warning + ")");
      continue;
    }
    ++added;
  }
  std::vector<uint32_t> written;
  for (uint32_t k = 0; k < watch.SongCount(); ++k)
    if (ZOL_SONG_BUFFER_HEAD(watch.songs())->on_card[k] == 0) written.push_back(k);
  const CardWriteScope writing(ctx);
  if (added > 0) {
    const auto pending = watch.PendingSongs();
    ZolVerifyNextUpdate(options.verify ? 1 : 0);
    const bool updated = UpdateSongList(watch.record(), watch.songs(), 1) != 0;
    if (options.verify && !ReportUpdateReadBack(watch, written, updated)) all_added = false;
    if (!updated) {
      watch.ReportFailedUpdate(pending);
      return ctx.Fail("the songs could not all be written to the watch");
    }
  }
  const auto songs = watch.Songs();
  size_t pending = 0;
  for (size_t k = 0; k < songs.size(); ++k) pending += ZOL_SONG_BUFFER_HEAD(watch.songs())->on_card[k] == 0 ? 1 : 0;
  uint32_t total_kb = 0, free_kb = 0;
  watch.Capacity(total_kb, free_kb);
  ctx.out << "downloaded " << added - pending << " of " << options.files.size() << " files; the watch holds "
          << songs.size() - pending << " songs";
  // Songs left pending still hold their blocks in the list; the card's free space is only known
  // without them.
  if (pending == 0) ctx.out << ", " << free_kb << " KB free";
  ctx.out << "\n";
  if (pending > 0) return ctx.Fail(std::to_string(pending) + " songs were not downloaded (cancelled or failed)");
  return all_added ? kExitOk : kExitFailure;
}

CommandRun Define(CommandOptions& options) {
  auto o = std::make_shared<Options>();
  options.Arguments("FILE", o->files, "MP3 files; after -- a name may start with -");
  options.Value("--character", "NAME|FILE.chr", o->character,
                "the character pattern every added song shows: a name from the character folders or a .chr file");
  DeclareTranscodeOptions(options, o->transcode, o->rate);
  options.Flag("--verify", o->verify,
               "read back each song as soon as it is written, and the directory; a song that differs stays pending "
               "(not on the watch) and the command fails");
  return [o](CommandContext& ctx) { return RunAdd(ctx, *o); };
}

const CommandRegistrar registrar({"add", "add FILE... [--character NAME|FILE.chr] [--verify] [--transcode [--rate KBPS]]",
                                  "analyses MP3 files and downloads the downloadable ones to the watch", Define});

}  // namespace
}  // namespace cli
