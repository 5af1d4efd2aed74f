// zolaria sync FOLDER [--delete] [--dry-run]: makes the watch hold the downloadable MP3 files of
// a folder, chosen as the song manager's folder tree shows them. The plan is shown first; when it cannot be carried out whole nothing is written.
#include <algorithm>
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
#include "cli/text.hpp"
#include "cli/watch_session.hpp"
#include "songmanager/analysis/song_analyser.hpp"
#include "songmanager/folders/folder_tree.hpp"

namespace cli {
namespace {

struct Options {
  std::string folder;
  bool remove = false;
  bool dry_run = false;
  bool transcode = false;
  std::optional<std::string> rate;
};

std::string Title(const ZolSongRecord& s) { return Latin1ForTerminal(SongTitle(s)); }

int RunSync(CommandContext& ctx, const Options& options) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::absolute(options.folder, ec);
  if (ec || !std::filesystem::is_directory(folder, ec)) return ctx.Fail(PathForTerminal(options.folder) + ": not a folder");
  // The folder tree's own rules: no hidden entries, only ".mp3" and ".MP3" names.
  const auto listed = songmanager::FolderSongFiles(folder.string());
  if (!listed) return ctx.Fail(PathForTerminal(folder.string()) + ": cannot be listed");
  const std::vector<std::filesystem::path> files(listed->begin(), listed->end());

  TranscodeOptions transcode;
  if (!ParseTranscodeOptions(ctx, options.transcode, options.rate, transcode)) return kExitUsage;
  WatchSession watch(ctx);
  if (!watch.Open()) return kExitFailure;
  songmanager::SongAnalyser analyser;
  TranscodeFolder transcoded;
  std::vector<cardlib::SyncCandidate> candidates;
  for (const auto& path : files) {
    const bool analysed = analyser.AnalyseSongFile(path.string()) == 1 && analyser.downloadable();
    if (!analysed && !TranscodeRefusedFile(ctx, analyser, path.string(), transcode, transcoded)) {
      ctx.Warn(PathForTerminal(path.string()) + ": not downloadable song data; left out");
      continue;
    }
    candidates.push_back({path.filename().string(), analyser.pending_record()});
    // The analyser keeps its record between files; a synced song has no character.
    std::memset(&candidates.back().record.character, 0, sizeof candidates.back().record.character);
  }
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

  ctx.out << "keep " << plan.keep.size() << " songs\n";
  for (const uint32_t k : plan.remove) ctx.out << "remove " << k + 1 << " " << Title(*songs[k]) << "\n";
  for (const size_t f : plan.add) ctx.out << "add " << PathForTerminal(candidates[f].name) << "\n";
  for (const auto& problem : plan.problems) ctx.out << "does not fit: " << PathForTerminal(problem) << "\n";
  if (!plan.ok()) return ctx.Fail("the plan cannot be carried out whole; nothing was written");
  ctx.out << (plan.free_after / 1024) << " KB free afterwards\n";
  if (options.dry_run || (plan.remove.empty() && plan.add.empty())) {
    if (!options.dry_run) ctx.out << "the watch already holds the folder's songs\n";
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
      return ctx.Fail(PathForTerminal(candidates[f].name) + " could not be added; nothing was downloaded");
  }
  if (!plan.add.empty()) {
    const auto pending = watch.PendingSongs();
    if (UpdateSongList(watch.record(), watch.songs(), 1) == 0) {
      watch.ReportFailedUpdate(pending);
      return ctx.Fail("the songs could not all be written to the watch");
    }
  }
  watch.Capacity(total_kb, free_kb);
  ctx.out << "removed " << plan.remove.size() << ", added " << plan.add.size() << "; the watch holds " << watch.SongCount()
          << " songs, " << free_kb << " KB free\n";
  return kExitOk;
}

CommandRun Define(CommandOptions& options) {
  auto o = std::make_shared<Options>();
  options.Argument("FOLDER", o->folder, "the folder whose MP3 files the watch should hold");
  options.Flag("--delete", o->remove, "also remove the songs that are not in the folder");
  options.Flag("--dry-run", o->dry_run, "print the plan only");
  DeclareTranscodeOptions(options, o->transcode, o->rate);
  return [o](CommandContext& ctx) { return RunSync(ctx, *o); };
}

const CommandRegistrar registrar({"sync", "sync FOLDER [--delete] [--dry-run] [--transcode [--rate KBPS]]",
                                  "makes the watch hold the downloadable MP3 files of a folder", Define});

}  // namespace
}  // namespace cli
