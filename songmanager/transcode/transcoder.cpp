// The transcoder: the tags made here, the decoding and encoding done by the module, loaded on
// first use from beside the platform's library.
#include "songmanager/transcode/transcoder.hpp"

#include "platform/latin1_text.hpp"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "platform/loadable_module.hpp"
#include "platform/read_only_file.hpp"
#include "platform/song_cache.hpp"
#include "songmanager/analysis/genre_list.hpp"
#include "songmanager/analysis/watch_text.hpp"
#include "songmanager/transcode/transcode_module.hpp"

namespace songmanager {
namespace {

struct Loaded {
  const TranscodeModule* table = nullptr;
  std::string error;
};

const Loaded& Module() {
  static std::once_flag once;
  static Loaded loaded;
  std::call_once(once, [] {
#ifdef ZOLARIA_TRANSCODER
    const auto folder = platform::FolderOfPlatformLibrary();
    if (folder.empty()) {
      loaded.error = "the transcoder module's folder is not known";
      return;
    }
    const auto path = folder / platform::ModuleFileName(kTranscodeModuleName);
    std::string error;
    const auto module = platform::LoadableModule::Load(path, error);
    if (!module) {
      loaded.error = "the transcoder module cannot be loaded: " + error;
      return;
    }
    auto* entry = module->FunctionNamed<TranscodeEntry>(kTranscodeEntryName);
    const TranscodeModule* table = entry != nullptr ? entry() : nullptr;
    if (table == nullptr || table->version != kTranscodeModuleVersion || table->size != sizeof(TranscodeModule)) {
      loaded.error = path.string() + ": a transcoder module of another build";
      return;
    }
    loaded.table = table;
#else
    loaded.error =
        "this build has no transcoder: it was built without FFmpeg's libraries and libmp3lame (Debian packages "
        "libavformat-dev, libavcodec-dev, libswresample-dev and libmp3lame-dev)";
#endif
  });
  return loaded;
}

void PutBig32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// UTF-8 to UTF-16 code units; a byte that is no part of a sequence counts as Latin-1.
std::u16string Utf16FromUtf8(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    char32_t c = platform::NextCodePoint(s, i);
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

}  // namespace

bool TranscoderAvailable() { return Module().table != nullptr; }

std::string TranscoderMissingText() { return Module().error; }

std::vector<uint8_t> EncodeId3v2Tag(const TranscodeTags& tags) {
  std::vector<uint8_t> frames;
  const auto frame = [&frames](const char* id, const std::string& text) {
    if (text.empty()) return;
    const std::u16string units = Utf16FromUtf8(text);
    frames.insert(frames.end(), id, id + 4);
    PutBig32(frames, static_cast<uint32_t>(1 + 2 + units.size() * 2 + 2));
    frames.insert(frames.end(), {0, 0, 1, 0xFF, 0xFE});  // flags; UTF-16 with a little-endian mark
    for (const char16_t u : units)
      frames.insert(frames.end(), {static_cast<uint8_t>(u & 0xFF), static_cast<uint8_t>(u >> 8)});
    frames.insert(frames.end(), {0, 0});
  };
  frame("TIT2", tags.title);
  frame("TPE1", tags.artist);
  frame("TALB", tags.album);
  frame("TYER", tags.year.substr(0, 4));
  frame("TRCK", tags.track);
  frame("TCON", tags.genre);
  if (frames.empty()) return {};
  const auto n = static_cast<uint32_t>(frames.size());
  std::vector<uint8_t> tag{'I', 'D', '3', 3, 0, 0, static_cast<uint8_t>(n >> 21 & 0x7F), static_cast<uint8_t>(n >> 14 & 0x7F),
                           static_cast<uint8_t>(n >> 7 & 0x7F), static_cast<uint8_t>(n & 0x7F)};
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}

std::array<uint8_t, 128> EncodeId3v1Tag(const TranscodeTags& tags, const std::filesystem::path& genre_list) {
  std::array<uint8_t, 128> tag{};
  std::memcpy(tag.data(), "TAG", 3);
  const auto put = [&tag](size_t at, size_t width, const std::string& utf8) {
    const std::string text = WatchTextFromUtf8(utf8);
    std::memcpy(tag.data() + at, text.data(), std::min(width, text.size()));
  };
  put(3, 30, tags.title);
  put(33, 30, tags.artist);
  put(63, 30, tags.album);
  put(93, 4, tags.year);
  // ID3 v1.1: a track number in the comment's last byte, after a NUL.
  const int track = std::atoi(tags.track.c_str());
  if (track > 0 && track < 256) tag[126] = static_cast<uint8_t>(track);
  int genre = FindGenreNumber(tags.genre, genre_list);
  if (genre < 0 && !tags.genre.empty() && std::isdigit(static_cast<unsigned char>(tags.genre[0])) != 0)
    genre = std::atoi(tags.genre.c_str());
  tag[127] = genre >= 0 && genre < 255 ? static_cast<uint8_t>(genre) : 255;
  return tag;
}

TranscodeResult TranscodeFile(const std::filesystem::path& input, const std::filesystem::path& output, int kbps,
                              const TranscodeProgress& progress) {
  TranscodeResult r;
  const Loaded& module = Module();
  if (module.table == nullptr) {
    r.error = input.string() + ": cannot be transcoded: " + module.error;
    return r;
  }
  TranscodeTags tags;
  if (!module.table->read_tags(input, tags, r.error)) return r;
  if (tags.title.empty()) {
    // No title in the file's own tag: its name gives it ("Artist - Title.flac"), as for an MP3.
    std::string stem = input.stem().string();
    const size_t dash = stem.find(" - ");
    if (dash != std::string::npos && dash > 0 && dash + 3 < stem.size()) {
      if (tags.artist.empty()) tags.artist = stem.substr(0, dash);
      stem = stem.substr(dash + 3);
    }
    tags.title = stem;
  }
  // An MP3's own version 1 tag is kept as it stands (its comment too); others get one made.
  std::array<uint8_t, 128> v1 = EncodeId3v1Tag(tags, DefaultGenreList());
  {
    platform::ReadOnlyFile file(input.string());
    const auto status = file.is_open() ? file.Status() : std::nullopt;
    std::array<uint8_t, 128> tail{};
    std::array<uint8_t, 4> first{};
    if (status && status->size >= 256 && file.ReadAt(status->size - 128, tail).bytes == tail.size() &&
        std::memcmp(tail.data(), "TAG", 3) == 0 && file.ReadAt(0, first).bytes == first.size() &&
        (std::memcmp(first.data(), "ID3", 3) == 0 || (first[0] == 0xFF && (first[1] & 0xE0) == 0xE0)))
      v1 = tail;
  }
  r = module.table->transcode(input, output, kbps, EncodeId3v2Tag(tags), v1, progress);
  r.tags = tags;
  return r;
}

std::string MakeWatchCopy(const std::string& source, std::string& error, const TranscodeProgress& progress) {
  if (!TranscoderAvailable()) {
    error = TranscoderMissingText();
    return {};
  }
  return MakeCachedCopy(source, kDefaultTranscodeRate, error, progress).string();
}

std::filesystem::path MakeCachedCopy(const std::filesystem::path& source, int kbps, std::string& error,
                                     const TranscodeProgress& progress) {
  const std::filesystem::path copy = platform::TranscodedCopyPath(source, static_cast<uint32_t>(kbps));
  if (copy.empty()) {
    error = source.string() + ": cannot be looked at";
    return {};
  }
  std::error_code ec;
  if (std::filesystem::is_regular_file(copy, ec)) return copy;
  std::filesystem::create_directories(copy.parent_path(), ec);
  // Side by side with other makers (threads, programs): each writes a name of its own.
  static const uint32_t run = std::random_device{}();
  static std::atomic<uint32_t> made{0};
  const std::filesystem::path part = copy.string() + ".part" + std::to_string(run) + "-" + std::to_string(++made);
  const TranscodeResult r = TranscodeFile(source, part, kbps, progress);
  if (!r.ok) {
    error = r.error;
    return {};
  }
  std::filesystem::rename(part, copy, ec);
  if (ec) {
    error = copy.string() + ": cannot be put in the cache: " + ec.message();
    std::filesystem::remove(part, ec);
    return {};
  }
  platform::TrimTranscodeCache(platform::kTranscodeCacheLimit, copy);
  return copy;
}

}  // namespace songmanager
