#include "cli/commands/verify_writes.hpp"

#include <array>
#include <cstring>
#include <ostream>
#include <string>

#include "cardlib/beyond/song_verify.hpp"
#include "cli/commands/card_reads.hpp"
#include "cli/text.hpp"
#include "platform/bounded_file.hpp"
#include "platform/song_cache.hpp"
#include "zolcard/zolcard_extra.h"

namespace cli {
namespace {

std::string SongName(uint32_t k, const ZolSongRecord& song) {
  return "song " + std::to_string(k + 1) + " (" + Latin1ForTerminal(SongTitle(song)) + ")";
}

}  // namespace

bool VerifyWrites(WatchSession& watch, const std::vector<uint32_t>& indexes) {
  CommandContext& ctx = watch.context();
  ExportsCardPort card(watch.record());
  const auto songs = watch.Songs();
  std::vector<uint32_t> differ;
  size_t compared = 0, not_compared = 0;
  for (const uint32_t k : indexes) {
    cardlib::SongRecord record;
    std::memcpy(&record, songs[k], sizeof record);
    const std::string path(record.source_path, strnlen(record.source_path, sizeof record.source_path));
    // A verify that could not compare a song has not shown the card holds it: the command fails.
    // A song adopted from the card has no file by nature; it is named, not counted against the card.
    if (path.empty()) {
      ctx.out << SongName(k, *songs[k]) << ": no source file to compare with\n";
      continue;
    }
    // A transcoded song is compared with its copy in the cache, found from the owner's file.
    const std::string bytes_path = platform::SongBytesPath(path, record.file_size, record.bit_rate).string();
    const platform::FileBytes file =
        platform::ReadBoundedFile(bytes_path, {"song file", uint64_t{1} << 32, platform::kRegularFile});
    if (!file.error.empty()) {
      ctx.Warn(SongName(k, *songs[k]) + " not compared: " + PathForTerminal(file.error));
      ++not_compared;
      continue;
    }
    // A file edited since it was added says nothing about what the card got.
    if (file.bytes.size() != record.file_size) {
      ctx.Warn(SongName(k, *songs[k]) + " not compared: " + PathForTerminal(path) +
               (bytes_path == path ? " has changed since it was added (or, for a song transcoded from it, its copy is no longer in "
                                     "the cache)"
                                   : " has no copy for the watch in the cache"));
      ++not_compared;
      continue;
    }
    ProgressLine progress(ctx.err, "verifying " + SongName(k, *songs[k]));
    const cardlib::SongVerification v = cardlib::VerifySong(card, SongStart(watch.songs(), k), record, file.bytes);
    progress.Finish(false);
    ++compared;
    switch (v.outcome) {
      case cardlib::VerifyOutcome::Same: break;
      case cardlib::VerifyOutcome::Differs:
        ctx.Warn(SongName(k, *songs[k]) + ": the card's bytes differ from " + PathForTerminal(path) + " at byte " +
                 std::to_string(v.first_difference) + " of the song");
        differ.push_back(k);
        break;
      case cardlib::VerifyOutcome::CardUnreadable:
        ctx.Warn(SongName(k, *songs[k]) + ": could not be read back from the watch");
        differ.push_back(k);
        break;
      case cardlib::VerifyOutcome::FileShort:
        ctx.Warn(SongName(k, *songs[k]) + " not compared: " + PathForTerminal(path) + " is shorter than its record says");
        --compared;
        ++not_compared;
        break;
    }
  }
  // The directory lists exactly the songs on the card, with the buffer's generation ID.
  const auto now = watch.Songs();
  const auto* head = ZOL_SONG_BUFFER_HEAD(watch.songs());
  std::vector<cardlib::ListedSong> listed;
  for (uint32_t k = 0; k < now.size(); ++k) {
    if (head->on_card[k] == 0) continue;
    cardlib::ListedSong s;
    std::memcpy(&s.record, now[k], sizeof s.record);
    s.start = SongStart(watch.songs(), k);
    listed.push_back(s);
  }
  cardlib::GenerationId generation{};
  std::memcpy(generation.data(), head->record_file_header + 24, generation.size());
  const cardlib::DirectoryVerification d = cardlib::VerifyDirectory(card, generation, listed);
  bool directory_same = d.same();
  if (!d.readable) ctx.Warn("the directory could not be read back from the watch");
  if (d.readable && !d.header_same) ctx.Warn("the header block read back is not the one written");
  for (const uint32_t k : d.entries_differ) ctx.Warn("the song index entry of song " + std::to_string(k + 1) + " read back differs");
  ctx.out << "verified " << compared - differ.size() << " of " << indexes.size() << " songs"
          << (directory_same ? " and the directory" : "; the directory differs");
  if (not_compared > 0) ctx.out << "; " << not_compared << " could not be compared";
  ctx.out << "\n";
  return differ.empty() && directory_same && not_compared == 0;
}

bool ReportUpdateReadBack(WatchSession& watch, const std::vector<uint32_t>& written, bool updated) {
  CommandContext& ctx = watch.context();
  std::array<uint32_t, 64> differ{};
  uint32_t count = 0, areas = 0;
  if (ZolGetVerifyResult(differ.data(), static_cast<uint32_t>(differ.size()), &count, &areas) == 0) {
    ctx.Warn("the update did not read back what it wrote");
    return false;
  }
  const auto songs = watch.Songs();
  for (uint32_t i = 0; i < count && i < differ.size(); ++i) {
    const uint32_t k = differ[i];
    if (k >= songs.size()) continue;
    const std::string path(songs[k]->source_path, strnlen(songs[k]->source_path, sizeof songs[k]->source_path));
    ctx.Warn(SongName(k, *songs[k]) + " from " + PathForTerminal(path) +
             ": the bytes read back from the watch differ from those written; the song stays pending and is not on "
             "the watch");
  }
  const struct {
    uint32_t bit;
    const char* name;
  } kAreas[] = {{ZOL_VERIFY_ANIMATION_AREA, "animation area"},
                {ZOL_VERIFY_SONG_INDEX, "song index"},
                {ZOL_VERIFY_HEADER_BLOCK, "header block"}};
  for (const auto& area : kAreas)
    if ((areas & area.bit) != 0)
      ctx.Warn("the " + std::string(area.name) + " read back from the watch differs from the one written");
  if (updated || areas != 0) {
    const auto* head = ZOL_SONG_BUFFER_HEAD(watch.songs());
    size_t same = 0;
    for (const uint32_t k : written) same += k < songs.size() && head->on_card[k] != 0 ? 1 : 0;
    ctx.out << "verified " << same << " of " << written.size() << " songs"
            << (areas == 0 ? " and the directory" : "; the directory differs") << "\n";
  }
  return count == 0 && areas == 0;
}

}  // namespace cli
