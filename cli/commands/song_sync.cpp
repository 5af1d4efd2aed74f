// zolaria sync FOLDER|PLAYLIST [--delete] [--dry-run] [--transcode] [--json]: makes the watch hold the
// downloadable songs of a folder (chosen as the song manager's folder tree shows them) or a
// playlist. The plan is shown first; when it cannot be carried out whole nothing is written.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cardlib/beyond/sync_plan.hpp"
#include "cli/command_registry.hpp"
#include "cli/commands/card_reads.hpp"
#include "cli/commands/transcode_files.hpp"
#include "cli/json_output.hpp"
#include "cli/text.hpp"
#include "cli/watch_session.hpp"
#include "songmanager/analysis/song_analyser.hpp"
#include "songmanager/folders/folder_tree.hpp"
#include "songmanager/folders/playlist.hpp"

namespace cli {
namespace {

struct Options {
  std::string folder;
  bool remove = false;
  bool dry_run = false;
  bool transcode = false;
  bool json = false;
  std::optional<std::string> rate;
};

std::string Title(const ZolSongRecord& s) { return Latin1ForTerminal(SongTitle(s)); }

int RunSync(CommandContext& ctx, const Options& options) {
  TranscodeOptions transcode;
  if (!ParseTranscodeOptions(ctx, options.transcode, options.rate, transcode)) return kExitUsage;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(options.folder, ec);
  std::vector<NamedFile> files;
  if (!ec && songmanager::IsPlaylistName(folder) && std::filesystem::is_regular_file(folder, ec)) {
    // A playlist: its files in its order.
    files = ExpandPlaylists(ctx, {folder.string()});
  } else {
    if (ec || !std::filesystem::is_directory(folder, ec))
      return ctx.Fail(PathForTerminal(options.folder) + ": not a folder or a playlist");
    std::vector<std::filesystem::path> found;
    if (!transcode.enabled) {
      // The folder tree's own rules: no hidden entries, only ".mp3" and ".MP3" names.
      const auto listed = songmanager::FolderSongFiles(folder.string());
      if (!listed) return ctx.Fail(PathForTerminal(folder.string()) + ": cannot be listed");
      found.assign(listed->begin(), listed->end());
    } else {
      for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name[0] != '.' && IsAudioName(entry.path()) && entry.is_regular_file(ec))
          found.push_back(entry.path());
      }
      if (ec) return ctx.Fail(PathForTerminal(folder.string()) + ": cannot be listed: " + ec.message());
    }
    std::sort(found.begin(), found.end());
    for (const auto& f : found) files.push_back({f.string(), f.filename().string(), std::nullopt});
  }

  WatchSession watch(ctx);
  if (!watch.Open()) return kExitFailure;
  SongIntake intake(ctx, transcode, options.json);
  for (const auto& file : files) intake.Take(file);
  // The candidates are named by their place, so the plan adds them in the folder's or the
  // playlist's order.
  std::vector<cardlib::SyncCandidate> candidates;
  std::vector<size_t> item_of;
  char key[24];
  for (size_t k = 0; k < intake.size(); ++k) {
    FileOutcome& o = intake.Settle(k);
    if (!o.has_record) {
      if (!options.json) ctx.Warn(ReasonText(o) + "; left out");
      continue;
    }
    // A synced song has no character.
    std::memset(&o.record.character, 0, sizeof o.record.character);
    std::snprintf(key, sizeof key, "%08zu", k);
    candidates.push_back({key, o.record});
    item_of.push_back(k);
  }
  const auto display = [&](const std::string& text) {
    // "00000003: reason" -> "/music/song.flac: reason"
    if (text.size() >= 8 && std::all_of(text.begin(), text.begin() + 8, [](char c) { return c >= '0' && c <= '9'; })) {
      const size_t k = static_cast<size_t>(std::stoul(text.substr(0, 8)));
      if (k < intake.size()) return PathForTerminal(intake.outcome(k).shown) + text.substr(8);
    }
    return PathForTerminal(text);
  };
  const auto songs = watch.Songs();
  std::vector<cardlib::CardSong> card;
  for (uint32_t k = 0; k < songs.size(); ++k) {
    cardlib::CardSong s;
    std::memcpy(&s.record, songs[k], sizeof s.record);
    s.start = SongStart(watch.songs(), k);
    card.push_back(s);
  }
  uint32_t total_kb = 0, free_kb = 0;
  watch.Capacity(total_kb, free_kb);
  const cardlib::SyncPlan plan = cardlib::PlanSync(card, candidates, total_kb * 1024, options.remove);
  std::vector<bool> adding(candidates.size(), false);
  for (const size_t f : plan.add) adding[f] = true;
  for (size_t c = 0; c < candidates.size(); ++c)
    if (!adding[c]) intake.outcome(item_of[c]).action = FileOutcome::kKept;

  // The kept songs' places on the watch.
  const auto number_kept = [&] {
    const auto now = watch.Songs();
    for (size_t c = 0; c < candidates.size(); ++c) {
      FileOutcome& o = intake.outcome(item_of[c]);
      if (o.action != FileOutcome::kKept) continue;
      o.number = 0;
      for (uint32_t k = 0; k < now.size() && o.number == 0; ++k) {
        cardlib::SongRecord on_watch;
        std::memcpy(&on_watch, now[k], sizeof on_watch);
        if (cardlib::SameSong(on_watch, o.record)) o.number = k + 1;
      }
    }
  };
  number_kept();
  const auto report = [&](bool written) {
    Json doc;
    doc["files"] = Json::array();
    for (size_t k = 0; k < intake.size(); ++k) {
      FileOutcome o = intake.outcome(k);
      if (!written && (o.action == FileOutcome::kAdded || o.action == FileOutcome::kTranscoded)) o.number = 0;
      doc["files"].push_back(OutcomeJson(o));
    }
    doc["removed"] = Json::array();
    for (const uint32_t k : plan.remove) doc["removed"].push_back(Utf8FromLatin1(SongTitle(*songs[k])));
    doc["problems"] = Json::array();
    for (const auto& problem : plan.problems) doc["problems"].push_back(FileNameUtf8(display(problem)));
    doc["dry_run"] = options.dry_run;
    doc["free_kb_after"] = plan.free_after / 1024;
    WriteJsonLine(ctx.out, doc);
  };
  if (!options.json) {
    ctx.out << "keep " << plan.keep.size() << " songs\n";
    for (const uint32_t k : plan.remove) ctx.out << "remove " << k + 1 << " " << Title(*songs[k]) << "\n";
    for (const size_t f : plan.add) ctx.out << "add " << PathForTerminal(intake.outcome(item_of[f]).shown) << "\n";
    for (const auto& problem : plan.problems) ctx.out << "does not fit: " << display(problem) << "\n";
  }
  if (!plan.ok()) {
    if (options.json) report(false);
    return ctx.Fail("the plan cannot be carried out whole; nothing was written");
  }
  if (!options.json) ctx.out << (plan.free_after / 1024) << " KB free afterwards\n";
  if (options.dry_run || (plan.remove.empty() && plan.add.empty())) {
    if (options.json) report(false);
    else if (!options.dry_run) ctx.out << "the watch already holds the folder's songs\n";
    return kExitOk;
  }

  const CardWriteScope writing(ctx);
  if (!plan.remove.empty() &&
      DeleteSongDataEx(watch.record(), watch.songs(), static_cast<uint32_t>(plan.remove.size()), plan.remove.data()) == 0)
    return ctx.Fail("the songs to remove could not be removed");
  for (const size_t f : plan.add) {
    ZolSongRecord record;
    std::memcpy(&record, &candidates[f].record, sizeof record);
    if (AddSongData(watch.record(), watch.songs(), &record) == 0)
      return ctx.Fail(PathForTerminal(intake.outcome(item_of[f]).source) + " could not be added; nothing was downloaded");
    intake.outcome(item_of[f]).number = watch.SongCount();
  }
  const auto waiting = watch.PendingSongs();
  const bool updated = plan.add.empty() || UpdateSongList(watch.record(), watch.songs(), 1) != 0;
  if (!updated) watch.ReportFailedUpdate(waiting);
  number_kept();  // their places once the removed ones are gone
  if (!updated) {
    for (const size_t f : plan.add) {
      FileOutcome& o = intake.outcome(item_of[f]);
      if (o.number != 0 && ZOL_SONG_BUFFER_HEAD(watch.songs())->on_card[o.number - 1] == 0) {
        o.action = FileOutcome::kFailed;
        o.reason = "not downloaded (cancelled or failed); pending on the list";
      }
    }
    if (options.json) report(true);
    return ctx.Fail("the songs could not all be written to the watch");
  }
  watch.Capacity(total_kb, free_kb);
  if (options.json) {
    report(true);
  } else {
    ctx.out << "removed " << plan.remove.size() << ", added " << plan.add.size() << "; the watch holds "
            << watch.SongCount() << " songs, " << free_kb << " KB free\n";
  }
  return kExitOk;
}

CommandRun Define(CommandOptions& options) {
  auto o = std::make_shared<Options>();
  options.Argument("FOLDER", o->folder,
                   "the folder whose MP3 files (and other audio files, with --transcode) the watch should hold, or a "
                   "playlist (.m3u, .m3u8, .pls) whose files it should hold in its order");
  options.Flag("--delete", o->remove, "also remove the songs that are not in the folder");
  options.Flag("--dry-run", o->dry_run, "print the plan only");
  DeclareTranscodeOptions(options, o->transcode, o->rate);
  options.Flag("--json", o->json, "the plan and what was done with each file, as one JSON document");
  return [o](CommandContext& ctx) { return RunSync(ctx, *o); };
}

const CommandRegistrar registrar({"sync", "sync FOLDER|PLAYLIST [--delete] [--dry-run] [--transcode [--rate KBPS]] [--json]",
                                  "makes the watch hold the downloadable MP3 files of a folder", Define});

}  // namespace
}  // namespace cli
