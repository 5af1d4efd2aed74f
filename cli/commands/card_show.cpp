// zolaria card show IMAGE [--json]: what the watch sees on a card image or a card in a reader.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <ostream>
#include <string>
#include <vector>

#include "cardlib/layout/card_directory.hpp"
#include "cli/command_registry.hpp"
#include "cli/hex_text.hpp"
#include "cli/json_writer.hpp"

namespace cli {
namespace {

constexpr const char* kUsage = "  card show IMAGE [--json]\n";

// Only reads: a card in a card reader is a block device, whose size shows only by seeking.
class ReadOnlyImage {
 public:
  explicit ReadOnlyImage(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadOnlyImage() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadOnlyImage(const ReadOnlyImage&) = delete;
  ReadOnlyImage& operator=(const ReadOnlyImage&) = delete;

  bool is_open() const { return fd_ >= 0; }
  std::optional<uint64_t> Size() const {
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0) return std::nullopt;
    return static_cast<uint64_t>(end);
  }
  bool ReadAt(uint64_t offset, std::span<uint8_t> into) const {
    size_t done = 0;
    while (done < into.size()) {
      const ssize_t n = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = EIO;  // ended before its size said
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

// Tag texts end at their first NUL; 30 bytes at most, as the watch shows them.
std::string TagTextOf(const cardlib::TagText& text) {
  std::string s;
  for (uint8_t c : text) {
    if (c == 0) break;
    s += static_cast<char>(c);
  }
  return s;
}

// Latin-1 as UTF-8 for the terminal, control characters shown as '?'.
std::string Latin1ForTerminal(const std::string& latin1) {
  std::string out;
  for (unsigned char c : latin1) {
    if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
      out += '?';
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The eight tag bytes as text, anything not printable ASCII (and the backslash) escaped as \xNN.
std::string FormatTagText(const std::array<uint8_t, cardlib::kFormatTagSize>& tag) {
  std::string s;
  for (uint8_t c : tag) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      s += static_cast<char>(c);
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      s += esc;
    }
  }
  return s;
}

std::string PlayTime(uint32_t ms) {
  char text[32];
  const uint32_t seconds = ms / 1000;
  std::snprintf(text, sizeof text, "%u:%02u", seconds / 60, seconds % 60);
  return text;
}

std::string Address(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

void Warn(CommandContext& ctx, const std::string& image, const cardlib::CardDirectory& d, uint64_t size) {
  if (d.count_above_maximum) {
    ctx.err << "zolaria card show: warning: " << image << ": the header counts "
            << unsigned{d.header.song_count} << " songs, more than a card holds (" << cardlib::kMaxSongs
            << "); showing the first " << cardlib::kMaxSongs << "\n";
  }
  if (d.counts_differ) {
    ctx.err << "zolaria card show: warning: " << image << ": the header's two song counts differ ("
            << unsigned{d.header.song_count} << " and " << unsigned{d.header.song_count_again}
            << "); the watch lists " << unsigned{d.header.song_count} << "\n";
  }
  for (size_t k = 0; k < d.songs.size(); ++k) {
    if (d.songs[k].in_song_data_area) continue;
    ctx.err << "zolaria card show: warning: " << image << ": song " << k + 1 << " (start "
            << Address(d.songs[k].entry.start) << ", length " << d.songs[k].entry.length
            << ") lies outside the song data area of this " << size << "-byte card\n";
  }
}

void PrintJson(CommandContext& ctx, const cardlib::CardDirectory& d) {
  JsonWriter json;
  json.BeginObject();
  json.Field("formatted", d.header.formatted);
  json.Field("format_tag", FormatTagText(d.header.format_tag));
  json.Field("generation_id", HexText(d.header.generation_id, HexCase::Lower));
  json.Field("song_count", d.header.formatted ? uint32_t{d.header.song_count} : 0u);
  json.Key("songs").BeginArray();
  for (const auto& song : d.songs) {
    json.BeginObject();
    json.Field("start", song.entry.start);
    json.Field("length", song.entry.length);
    json.Field("title", TagTextOf(song.entry.title));
    json.Field("artist", TagTextOf(song.entry.artist));
    json.Field("album", TagTextOf(song.entry.album));
    json.Field("play_time_ms", song.entry.play_time_ms);
    json.Field("frames", uint32_t{song.frames});
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  ctx.out << json.str() << "\n";
}

void PrintText(CommandContext& ctx, const std::string& image, uint64_t size, const cardlib::CardDirectory& d) {
  ctx.out << "card image: " << image << " (" << size << " bytes)\n";
  ctx.out << "format tag: \"" << FormatTagText(d.header.format_tag) << "\" "
          << (d.header.formatted ? "(initialised)" : "(not initialised: the watch sees no songs)") << "\n";
  ctx.out << "generation ID: " << HexText(d.header.generation_id, HexCase::Lower) << "\n";
  if (!d.header.formatted) return;
  ctx.out << "songs: " << unsigned{d.header.song_count} << "\n";
  if (d.songs.empty()) return;
  char line[128];
  std::snprintf(line, sizeof line, "%3s  %-10s  %10s  %7s  %6s  %s\n", "#", "start", "length", "time", "frames",
                "title / artist / album");
  ctx.out << line;
  for (size_t k = 0; k < d.songs.size(); ++k) {
    const auto& s = d.songs[k];
    std::snprintf(line, sizeof line, "%3zu  %-10s  %10u  %7s  %6u  ", k + 1, Address(s.entry.start).c_str(),
                  s.entry.length, PlayTime(s.entry.play_time_ms).c_str(), unsigned{s.frames});
    ctx.out << line << Latin1ForTerminal(TagTextOf(s.entry.title)) << " / "
            << Latin1ForTerminal(TagTextOf(s.entry.artist)) << " / " << Latin1ForTerminal(TagTextOf(s.entry.album))
            << "\n";
  }
}

int RunCardShow(CommandContext& ctx) {
  std::optional<std::string> image;
  bool json = false;
  for (const auto& arg : ctx.args) {
    if (arg == "--json") {
      json = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      ctx.err << "zolaria card show: unknown option '" << arg << "'\nusage:\n" << kUsage;
      return kExitUsage;
    } else if (image) {
      ctx.err << "zolaria card show: one card image at a time\nusage:\n" << kUsage;
      return kExitUsage;
    } else {
      image = arg;
    }
  }
  if (!image) {
    ctx.err << "zolaria card show: which card image?\nusage:\n" << kUsage;
    return kExitUsage;
  }

  ReadOnlyImage file(*image);
  if (!file.is_open()) {
    ctx.err << "zolaria card show: cannot open " << *image << ": " << std::strerror(errno) << "\n";
    return kExitFailure;
  }
  const auto size = file.Size();
  if (!size) {
    ctx.err << "zolaria card show: cannot find the size of " << *image << ": " << std::strerror(errno) << "\n";
    return kExitFailure;
  }
  if (*size < cardlib::kDirectorySize) {
    ctx.err << "zolaria card show: " << *image << " holds " << *size << " bytes; a card needs at least "
            << cardlib::kDirectorySize << " (0x4200) for its header, song index and animation area\n";
    return kExitFailure;
  }
  std::vector<uint8_t> directory(cardlib::kDirectorySize);
  if (!file.ReadAt(0, directory)) {
    ctx.err << "zolaria card show: cannot read " << *image << ": " << std::strerror(errno) << "\n";
    return kExitFailure;
  }
  const auto d = cardlib::ReadCardDirectory(
      std::span<const uint8_t, cardlib::kDirectorySize>(directory.data(), cardlib::kDirectorySize), *size);
  Warn(ctx, *image, d, *size);
  if (json) PrintJson(ctx, d);
  else PrintText(ctx, *image, *size, d);
  return kExitOk;
}

const CommandRegistrar registrar({"card show", kUsage, RunCardShow});

}  // namespace
}  // namespace cli
