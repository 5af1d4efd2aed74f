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
#include "cli/json_output.hpp"
#include "cli/text.hpp"
#include "cli/watch_session.hpp"
#include "songmanager/analysis/song_analyser.hpp"
#include "zolcard/zolcard_extra.h"

namespace cli {
namespace {

// RunAdd copies records between the two types with memcpy, so their sizes must agree. A change
// that resizes only one of them stops the build here.
static_assert(sizeof(ZolSongRecord) == sizeof(cardlib::SongRecord));

struct Options {
  std::vector<std::string> files;
  std::optional<std::string> character;
  bool verify = false;
  bool transcode = false;
  bool json = false;
  std::optional<std::string> rate;
};

int RunAdd(CommandContext& ctx, const Options& options) {
  if (options.files.empty()) return ctx.UsageError("no file given");
  WatchSession watch(ctx);
  // Zero-filled, and copied as it stands into each record when --character is absent. The
  // character and transcode options are parsed before the watch is opened, so a usage error is
  // reported without needing the dock.
  ZolCharacterSelection character{};
  if (options.character && !ParseCharacter(ctx, *options.character, character)) return kExitUsage;
  TranscodeOptions transcode;
  if (!ParseTranscodeOptions(ctx, options.transcode, options.rate, transcode)) return kExitUsage;
  if (!watch.Open()) return kExitFailure;

  const std::vector<NamedFile> files = ExpandPlaylists(ctx, options.files);
  // Each file is taken before any is settled. Those that need a copy are therefore queued together
  // and go on transcoding in the pool while the loop below adds and downloads the others.
  SongIntake intake(ctx, transcode, options.json);
  for (const auto& file : files) intake.Take(file);

  bool all_added = true, all_written = true;
  size_t added = 0;
  std::vector<size_t> waiting;  // items added to the list, not yet downloaded
  const CardWriteScope writing(ctx);
  // Downloads what the list holds so far, while later files go on transcoding.
  const auto download = [&]() {
    if (waiting.empty()) return;
    std::vector<uint32_t> written;
    // The indexes are collected before the update, because the update changes the on_card flags
    // they are read from. Songs still pending from an earlier run are included, since the same
    // update writes them too.
    for (uint32_t k = 0; k < watch.SongCount(); ++k)
      if (ZOL_SONG_BUFFER_HEAD(watch.songs())->on_card[k] == 0) written.push_back(k);
    const auto pending = watch.PendingSongs();
    // Called with 0 as well, so that each update is told whether to verify, directly before it
    // runs.
    ZolVerifyNextUpdate(options.verify ? 1 : 0);
    const bool updated = UpdateSongList(watch.record(), watch.songs(), 1) != 0;
    // A read-back difference by itself only spoils the exit code. The loop over the files stops
    // only when the update itself fails, through all_written.
    if (options.verify && !ReportUpdateReadBack(watch, written, updated)) all_added = false;
    if (!updated) {
      all_written = false;
      watch.ReportFailedUpdate(pending);
    }
    // Emptied after a failed update too. The entries serve only to tell whether anything was added
    // since the last download.
    waiting.clear();
  };
  for (size_t k = 0; k < intake.size() && all_written; ++k) {
    // A file still in the pool may make Settle wait, so that time is used to write what is already
    // listed. With a.mp3, b.flac and c.mp3, a is added first, then downloaded before b is settled;
    // b and c go out together in the download after the loop.
    if (intake.Transcoding(k)) download();
    FileOutcome& o = intake.Settle(k);
    if (!o.has_record || (o.action != FileOutcome::kAdded && o.action != FileOutcome::kTranscoded)) {
      all_added = false;
      if (o.action == FileOutcome::kRefused) ctx.Warn(ReasonText(o) + "; not added");
      else ctx.Warn(PathForTerminal(o.source) + ": not added");
      continue;
    }
    ZolSongRecord record;
    std::memcpy(&record, &o.record, sizeof record);
    // The character goes into both copies of the record: the one handed to the library and the one
    // kept in the outcome.
    std::memcpy(&record.character, &character, sizeof character);
    std::memcpy(&o.record.character, &character, sizeof character);
    // This only puts the song on the list; UpdateSongList writes it to the card. On 0 the
    // library's last warning becomes the reason, and it is read here before a later call can
    // replace it.
    if (AddSongData(watch.record(), watch.songs(), &record) == 0) {
      all_added = false;
      o.action = FileOutcome::kFailed;
      o.reason = watch.messages().last_warning;
      ctx.Warn(PathForTerminal(o.source) + ": not added (" + watch.messages().last_warning + ")");
      continue;
    }
    // The new song is last, so the count is its 1-based number: the third song gets 3 and its flag
    // is on_card[2]. A number of 0 means the file never reached the list.
    o.number = watch.SongCount();
    waiting.push_back(k);
    ++added;
  }
  // Writes the songs added since the last wait for a transcoding; it does nothing when there are
  // none.
  download();
  const auto songs = watch.Songs();
  size_t pending = 0;
  for (size_t k = 0; k < songs.size(); ++k) pending += ZOL_SONG_BUFFER_HEAD(watch.songs())->on_card[k] == 0 ? 1 : 0;
  uint32_t total_kb = 0, free_kb = 0;
  watch.Capacity(total_kb, free_kb);
  // A song whose download failed or was cancelled is on the list but not on the watch.
  for (size_t k = 0; k < intake.size(); ++k) {
    FileOutcome& o = intake.outcome(k);
    // Files that never got a number are passed over, and the upper bound keeps the index inside
    // the list as it is now.
    if (o.number != 0 && o.number <= songs.size() && ZOL_SONG_BUFFER_HEAD(watch.songs())->on_card[o.number - 1] == 0) {
      o.action = FileOutcome::kFailed;
      o.reason = "not downloaded (cancelled or failed); pending on the list";
    }
  }
  if (options.json) {
    Json doc;
    doc["files"] = Json::array();
    for (size_t k = 0; k < intake.size(); ++k) doc["files"].push_back(OutcomeJson(intake.outcome(k)));
    doc["songs"] = songs.size() - pending;
    doc["total_kb"] = total_kb;
    if (pending == 0) doc["free_kb"] = free_kb;
    WriteJsonLine(ctx.out, doc);
  } else {
    ctx.out << "downloaded " << added - pending << " of " << files.size() << " files; the watch holds "
            << songs.size() - pending << " songs";
    // Songs left pending still hold their blocks in the list; the card's free space is only known
    // without them.
    if (pending == 0) ctx.out << ", " << free_kb << " KB free";
    ctx.out << "\n";
  }
  // Tested before the general failure because all_written is false in both cases, and here the
  // songs did reach the watch.
  if (!all_written && watch.messages().record_file_unsaved)
    return ctx.Fail("the songs were written to the watch, but its record file could not be saved; once it can be, "
                    "\"zolaria adopt\" makes it again from the card and keeps the songs");
  if (!all_written) return ctx.Fail("the songs could not all be written to the watch");
  if (pending > 0) return ctx.Fail(std::to_string(pending) + " songs were not downloaded (cancelled or failed)");
  // Even when each listed song was downloaded, one refused, failed or missing file makes the
  // command fail, so a script can notice it.
  return all_added ? kExitOk : kExitFailure;
}

CommandRun Define(CommandOptions& options) {
  // The options are bound to this object's fields, and the command runs after Define has returned.
  // The returned lambda shares ownership, which keeps the fields alive until then.
  auto o = std::make_shared<Options>();
  options.Arguments("FILE", o->files,
                    "MP3 files (other audio files with --transcode) and playlists (.m3u, .m3u8, .pls); after -- a name "
                    "may start with -");
  options.Value("--character", "NAME|FILE.chr", o->character,
                "the character pattern every added song shows: a name from the character folders or a .chr file");
  DeclareTranscodeOptions(options, o->transcode, o->rate);
  options.Flag("--json", o->json, "what was done with each file, as one JSON document");
  options.Flag("--verify", o->verify,
               "read back each song as soon as it is written, and the directory; a song that differs stays pending "
               "(not on the watch) and the command fails");
  return [o](CommandContext& ctx) { return RunAdd(ctx, *o); };
}

const CommandRegistrar registrar({"add",
                                  "add FILE|PLAYLIST... [--character NAME|FILE.chr] [--verify] [--transcode [--rate KBPS]] "
                                  "[--json]",
                                  "analyses MP3 files and downloads the downloadable ones to the watch", Define});

}  // namespace
}  // namespace cli
