// zolaria card show IMAGE [--json]: what the watch sees on a card image or a card in a reader.
#include <array>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "cardlib/image/card_image_reader.hpp"
#include "cardlib/layout/card_directory.hpp"
#include "cli/command_registry.hpp"
#include "cli/hex_text.hpp"
#include "cli/json_output.hpp"
#include "cli/text.hpp"

namespace cli {
namespace {

// Tag texts end at their first NUL; 30 bytes at most, as the watch shows them.
std::string TagTextOf(const cardlib::TagText& text) {
  std::string s;
  for (uint8_t c : text) {
    if (c == 0) break;
    s += static_cast<char>(c);
  }
  return s;
}

// The eight tag bytes as text, anything not printable ASCII (and the backslash) escaped as \xNN.
std::string FormatTagText(const std::array<uint8_t, cardlib::kFormatTagSize>& tag) {
  std::string s;
  for (uint8_t c : tag) {
    // The backslash is escaped as well, as \x5c, so a backslash in the result always starts an
    // escape and the text can be read back without doubt.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += static_cast<char>(c);
    } else {
      // Room for the backslash, the x, two digits and the closing NUL; a uint8_t never needs a
      // third digit.
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      s += esc;
    }
  }
  return s;
}

// Part seconds are dropped and minutes run on past 59, as there is no hours field: 3725999 ms
// gives 3725 seconds and prints as 62:05.
std::string PlayTime(uint32_t ms) {
  char text[32];
  const uint32_t seconds = ms / 1000;
  std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
  return text;
}

// Zero padding makes every address ten characters long, which is the width of the start column in
// PrintText.
std::string Address(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string SongText(const cardlib::DirectorySong& song) {
  return "(start " + Address(song.entry.start) + ", length " + std::to_string(song.entry.length) + ")";
}

// These findings do not stop the command: RunCardShow goes on to print the directory and returns
// kExitOk. Song numbers are printed from 1, as in PrintText's table, while the indexes into
// d.songs start at 0.
void Warn(CommandContext& ctx, const std::string& image, const cardlib::CardDirectory& d, uint64_t size) {
  if (d.count_above_maximum) {
    ctx.Warn(image + ": the header counts " + std::to_string(d.header.song_count) + " songs, more than a card holds (" +
             std::to_string(cardlib::kMaxSongs) + "); showing the first " + std::to_string(cardlib::kMaxSongs));
  }
  if (d.counts_differ) {
    ctx.Warn(image + ": the header's two song counts differ (" + std::to_string(d.header.song_count) + " and " +
             std::to_string(d.header.song_count_again) + "); the watch lists " + std::to_string(d.header.song_count));
  }
  for (size_t k = 0; k < d.songs.size(); ++k) {
    if (d.songs[k].in_song_data_area) continue;
    ctx.Warn(image + ": song " + std::to_string(k + 1) + " " + SongText(d.songs[k]) +
             " lies outside the song data area of this " + std::to_string(size) + "-byte card");
  }
  // Each overlap holds two indexes into d.songs, so both songs can be named with their start and
  // length.
  for (const auto& overlap : cardlib::FindOverlappingSongs(d)) {
    ctx.Warn(image + ": song " + std::to_string(overlap.song + 1) + " " + SongText(d.songs[overlap.song]) +
             " overlaps song " + std::to_string(overlap.other + 1) + " " + SongText(d.songs[overlap.other]) +
             "; the bytes they share hold at most one of them");
  }
}

void PrintJson(CommandContext& ctx, const cardlib::CardDirectory& d) {
  Json json;
  json["formatted"] = d.header.formatted;
  json["format_tag"] = FormatTagText(d.header.format_tag);
  json["generation_id"] = HexText(d.header.generation_id, HexCase::Lower);
  // This is the header's own count rather than the size of the songs array, so the two can differ
  // when the header counts more than kMaxSongs. An unformatted card reports 0 whatever its count
  // field holds.
  json["song_count"] = d.header.formatted ? uint32_t{d.header.song_count} : 0u;
  // Set explicitly so that a card without songs gives an empty array; an untouched Json value
  // would be written as null.
  json["songs"] = Json::array();
  for (const auto& song : d.songs) {
    Json entry;
    entry["start"] = song.entry.start;
    entry["length"] = song.entry.length;
    // JSON text has to be UTF-8, so the tag's Latin-1 bytes are converted once the text has been
    // cut at its NUL.
    entry["title"] = Utf8FromLatin1(TagTextOf(song.entry.title));
    entry["artist"] = Utf8FromLatin1(TagTextOf(song.entry.artist));
    entry["album"] = Utf8FromLatin1(TagTextOf(song.entry.album));
    entry["play_time_ms"] = song.entry.play_time_ms;
    entry["frames"] = uint32_t{song.frames};
    json["songs"].push_back(std::move(entry));
  }
  WriteJsonLine(ctx.out, json);
}

void PrintText(CommandContext& ctx, const std::string& image, uint64_t size, const cardlib::CardDirectory& d) {
  ctx.out << "card image: " << image << " (" << size << " bytes)\n";
  ctx.out << "format tag: \"" << FormatTagText(d.header.format_tag) << "\" "
          << (d.header.formatted ? "(initialised)" : "(not initialised: the watch sees no songs)") << "\n";
  ctx.out << "generation ID: " << HexText(d.header.generation_id, HexCase::Lower) << "\n";
  // On an unformatted card the output ends with the generation ID; no song count or table follows.
  if (!d.header.formatted) return;
  ctx.out << "songs: " << unsigned{d.header.song_count} << "\n";
  if (d.songs.empty()) return;
  // Holds the heading or the fixed columns of one row. The tag texts go straight to the stream, so
  // their length, which may grow in conversion, does not count against this size.
  char line[128];
  std::snprintf(line, sizeof line, "%3s  %-10s  %10s  %7s  %6s  %s\n", "#", "start", "length", "time", "frames",
                "title / artist / album");
  ctx.out << line;
  for (size_t k = 0; k < d.songs.size(); ++k) {
    const auto& s = d.songs[k];
    // The widths repeat those of the heading above, so a column changed in one format string must
    // be changed in the other.
    std::snprintf(line, sizeof line, "%3zu  %-10s  %10u  %7s  %6u  ", k + 1, Address(s.entry.start).c_str(),
                  s.entry.length, PlayTime(s.entry.play_time_ms).c_str(), unsigned{s.frames});
    ctx.out << line << Latin1ForTerminal(TagTextOf(s.entry.title)) << " / "
            << Latin1ForTerminal(TagTextOf(s.entry.artist)) << " / " << Latin1ForTerminal(TagTextOf(s.entry.album))
            << "\n";
  }
}

struct Options {
  std::vector<std::string> images;
  bool json = false;
};

int RunCardShow(CommandContext& ctx, const Options& options) {
  if (options.images.empty()) return ctx.UsageError("which card image?");
  if (options.images.size() > 1) return ctx.UsageError("one card image at a time");
  const std::string& image = options.images.front();

  cardlib::ReadOnlyCardImage file(image);
  const auto d = file.ReadDirectory();
  // An unreadable image ends here, before anything is written to ctx.out. A card that is merely
  // not formatted passes, and the printing functions deal with it.
  if (!d) return ctx.Fail(file.error());
  Warn(ctx, image, *d, file.size());
  if (options.json) PrintJson(ctx, *d);
  else PrintText(ctx, image, file.size(), *d);
  return kExitOk;
}

// The options are shared because they must outlive this call: the parser is given the fields to
// fill, and the returned function, which keeps its own reference, reads them when the command
// runs.
CommandRun Define(CommandOptions& take) {
  auto options = std::make_shared<Options>();
  take.Arguments("IMAGE", options->images, "a card image file, or the block device of a card in a card reader");
  take.Flag("--json", options->json, "the directory as JSON");
  return [options](CommandContext& ctx) { return RunCardShow(ctx, *options); };
}

// Constructing this object during static initialisation registers the command, so nothing in this
// namespace has to be called by name from elsewhere.
const CommandRegistrar registrar({"card show", "card show IMAGE [--json]",
                                  "what the watch sees on a card image or a card in a reader (only reads)", Define});

}  // namespace
}  // namespace cli
