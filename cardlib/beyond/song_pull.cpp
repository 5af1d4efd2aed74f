#include "cardlib/beyond/song_pull.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "cardlib/layout/card_layout.hpp"

namespace cardlib {
namespace {

std::string TagField(const SongRecord& record, size_t at) {
  std::string s;
  for (size_t k = 0; k < kTagTextSize && record.tag_block[at + k] != 0; ++k)
    s += static_cast<char>(record.tag_block[at + k]);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(s.begin());
  return s;
}

std::string SafeName(std::string name) {
  for (char& c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') c = '_';
  }
  // "." and ".." name folders, and a leading dot would hide the file.
  if (!name.empty() && name.front() == '.') name.front() = '_';
  return name;
}

}  // namespace

std::optional<std::vector<uint8_t>> PullSong(CardPort& card, uint32_t start, const SongRecord& record,
                                             const PullProgress& progress) {
  const uint64_t length = SongLength(record);
  const uint64_t skip = SubstituteHeaderBytes(record);
  if (length < skip || uint64_t{start} + length > (uint64_t{1} << 32)) return std::nullopt;
  const uint64_t block = (length + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
  std::vector<uint8_t> bytes(static_cast<size_t>(block));
  for (uint64_t done = 0; done < block;) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(kPullChunkSize, block - done));
    if (!card.ReadCardRange(static_cast<uint32_t>(start + done), std::span(bytes).subspan(static_cast<size_t>(done), n)))
      return std::nullopt;
    done += n;
    if (progress && !progress(std::min(done, length), length)) return std::nullopt;
  }
  bytes.resize(static_cast<size_t>(length));
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(skip));
  return bytes;
}

std::string PulledFileName(const SongRecord& record, uint32_t number) {
  const std::string path(record.source_path, strnlen(record.source_path, sizeof record.source_path));
  const size_t cut = path.find_last_of("/\\");
  const std::string base = cut == std::string::npos ? path : path.substr(cut + 1);
  if (!base.empty() && base != "." && base != "..") {
    // A song transcoded from another format is an MP3 on the watch, whatever its source was.
    const size_t dot = base.find_last_of('.');
    std::string ext = dot == std::string::npos ? std::string() : base.substr(dot);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (dot != std::string::npos && dot > 0 && ext != ".mp3") return SafeName(base.substr(0, dot) + ".mp3");
    return SafeName(base);
  }
  const std::string artist = TagField(record, kTagArtist), title = TagField(record, kTagTitle);
  if (!artist.empty() && !title.empty()) return SafeName(artist + " - " + title + ".mp3");
  if (!title.empty()) return SafeName(title + ".mp3");
  return "song " + std::to_string(number) + ".mp3";
}

}  // namespace cardlib
