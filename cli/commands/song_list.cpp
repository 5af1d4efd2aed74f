// zolaria list [--json]: the songs on the watch as the song manager lists them, with the card's
// total and free space.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "cli/command_registry.hpp"
#include "cli/json_output.hpp"
#include "cli/text.hpp"
#include "platform/display_cells.hpp"
#include "cli/watch_session.hpp"

namespace cli {
namespace {

// A NUL-terminated text of a fixed-size field, up to its NUL or the field's end.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, std::find(field, field + N, '\0'));
}

std::string CharacterOf(const ZolSongRecord& song) {
  return song.character.chosen == 0 ? std::string() : FieldText(song.character.path);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

int RunList(CommandContext& ctx, bool json) {
  WatchSession watch(ctx);
  if (!watch.Open()) return kExitFailure;
  const auto songs = watch.Songs();
  const auto* head = ZOL_SONG_BUFFER_HEAD(watch.songs());
  uint32_t total_kb = 0, free_kb = 0;
  watch.Capacity(total_kb, free_kb);
  if (json) {
    Json doc;
    doc["total_kb"] = total_kb;
    doc["free_kb"] = free_kb;
    doc["songs"] = Json::array();
    for (size_t k = 0; k < songs.size(); ++k) {
      const ZolSongRecord& s = *songs[k];
      uint32_t start = 0;
      std::memcpy(&start, head->record_file_header + 44 + 4 * k, 4);
      const uint32_t length = s.file_size - s.audio_offset + (s.low_sampling != 0 ? s.substitute_header_length : 0);
      const std::string character = CharacterOf(s);
      Json song;
      song["number"] = k + 1;
      song["start"] = start;
      song["length"] = length;
      song["title"] = Utf8FromLatin1(SongTitle(s));
      song["artist"] = Utf8FromLatin1(SongArtist(s));
      song["album"] = Utf8FromLatin1(SongAlbum(s));
      song["play_time_ms"] = s.play_time_ms;
      song["source"] = FileNameUtf8(FieldText(s.source_path));
      song["character"] = character.empty() ? Json() : Json(FileNameUtf8(character));
      doc["songs"].push_back(std::move(song));
    }
    WriteJsonLine(ctx.out, doc);
    return kExitOk;
  }
  char line[512];
  if (songs.empty()) {
    ctx.out << "no songs on the watch\n";
  } else {
    std::snprintf(line, sizeof line, "%3s  %-30s  %-20s  %-20s  %9s  %5s  %s\n", "#", "title", "artist", "album", "size KB",
                  "time", "character");
    ctx.out << line;
  }
  for (size_t k = 0; k < songs.size(); ++k) {
    const ZolSongRecord& s = *songs[k];
    const std::string character = CharacterOf(s);
    const uint32_t length = s.file_size - s.audio_offset + (s.low_sampling != 0 ? s.substitute_header_length : 0);
    // The texts are padded by the cells they take on the terminal: "Café" is five bytes of UTF-8.
    std::snprintf(line, sizeof line, "%3zu  %s  %s  %s  %9u  %5s  %s\n", k + 1,
                  platform::PadToCells(Latin1ForTerminal(SongTitle(s)), 30).c_str(),
                  platform::PadToCells(Latin1ForTerminal(SongArtist(s)), 20).c_str(),
                  platform::PadToCells(Latin1ForTerminal(SongAlbum(s)), 20).c_str(), (length + 1023) / 1024,
                  PlayTimeText(s.play_time_ms).c_str(), character.empty() ? "-" : PathForTerminal(BaseName(character)).c_str());
    ctx.out << line;
  }
  ctx.out << "total " << total_kb << " KB, free " << free_kb << " KB\n";
  return kExitOk;
}

CommandRun Define(CommandOptions& options) {
  auto json = std::make_shared<bool>(false);
  options.Flag("--json", *json, "one JSON object: total_kb, free_kb and the songs");
  return [json](CommandContext& ctx) { return RunList(ctx, *json); };
}

const CommandRegistrar registrar({"list", "list [--json]", "the songs on the watch, with total and free space", Define});

}  // namespace
}  // namespace cli
