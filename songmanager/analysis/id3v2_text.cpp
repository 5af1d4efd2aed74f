/*
 * Gathers title, artist, album, year and genre for a song and writes them into the version 1 tag
 * block of its record. ReadId3v2Texts walks the frames of a leading ID3v2 tag, taking bytes from
 * the head already in memory and going to the file through Fetch for what lies beyond.
 * TagTextsFromFileName derives artist and title from a path instead. GenreNumberFromText turns a
 * genre text into the number that FillTagBlock stores beside the texts. Damage in a tag ends the
 * walk but keeps the texts found so far.
 */
#include "songmanager/analysis/id3v2_text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "songmanager/analysis/genre_list.hpp"
#include "songmanager/analysis/tag_block.hpp"
#include "songmanager/analysis/watch_text.hpp"

namespace songmanager {
namespace {

// Frames past the first bytes are reached by reading their headers one by one; a tag of many
// frames before its texts (pictures first) is followed this far and no further.
constexpr int kMaxFurtherReads = 12;
// Also bounds the buffer allocated for a frame, whatever size a damaged header claims.
constexpr uint32_t kMaxTextFrame = 1024;  // a title longer than this is no title the watch shows

// Seven bits count in each byte, the top bit being dropped: 00 00 0F 76 gives 15 x 128 + 118 =
// 2038.
uint32_t SyncSafe(const uint8_t* b) {
  return (uint32_t{b[0] & 0x7Fu} << 21) | (uint32_t{b[1] & 0x7Fu} << 14) | (uint32_t{b[2] & 0x7Fu} << 7) |
         uint32_t{b[3] & 0x7Fu};
}
uint32_t Plain32(const uint8_t* b) {
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

// Undoes the unsynchronisation scheme: every 0xFF 0x00 pair loses its 0x00.
std::vector<uint8_t> Resynchronise(std::span<const uint8_t> bytes) {
  std::vector<uint8_t> out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(bytes[i]);
    // Skips a single zero, so FF 00 00 becomes FF 00. An FF at the very end stays as it is.
    if (bytes[i] == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0x00) ++i;
  }
  return out;
}

// The values index the rows of kIds in FieldOf, so both must keep the same order. kFieldCount is
// also the number of texts after which the walk stops.
enum Field { kTitle, kArtist, kAlbum, kYear, kGenre, kFieldCount };

// Version 2.2 identifiers have three characters and later ones four. TYER and TDRC share the year,
// so whichever gives a text first wins.
int FieldOf(std::string_view id) {
  static constexpr std::array<std::array<const char*, 3>, kFieldCount> kIds{{
      {"TIT2", "TT2", nullptr},
      {"TPE1", "TP1", nullptr},
      {"TALB", "TAL", nullptr},
      {"TYER", "TYE", "TDRC"},
      {"TCON", "TCO", nullptr},
  }};
  for (int f = 0; f < kFieldCount; ++f)
    for (const char* name : kIds[static_cast<size_t>(f)])
      if (name != nullptr && id == name) return f;
  return -1;
}

std::string* FieldText(TagTexts& texts, int field) {
  switch (field) {
    case kTitle: return &texts.title;
    case kArtist: return &texts.artist;
    case kAlbum: return &texts.album;
    case kYear: return &texts.year;
    case kGenre: return &texts.genre;
    default: return nullptr;
  }
}

// Reads `out.size()` bytes at `offset`, from the first bytes where they hold them.
bool Fetch(std::span<const uint8_t> head, SongFile& file, uint64_t offset, std::span<uint8_t> out, int& reads) {
  // A range that straddles the end of `head` is read whole from the file.
  if (offset + out.size() <= head.size()) {
    std::memcpy(out.data(), head.data() + offset, out.size());
    return true;
  }
  // The caller's counter covers the whole tag, headers and texts alike; the thirteenth read from
  // the file is refused. Ranges served from memory cost nothing.
  if (++reads > kMaxFurtherReads) return false;
  return file.ReadAt(offset, out) == out.size();
}

}  // namespace

TagTexts ReadId3v2Texts(std::span<const uint8_t> head, SongFile& file, uint64_t file_size) {
  TagTexts texts;
  if (head.size() < 10 || std::memcmp(head.data(), "ID3", 3) != 0) return texts;
  const uint8_t version = head[3];
  const uint8_t flags = head[5];
  if (version < 2 || version > 4) return texts;
  // The size in the header leaves out the ten header bytes. Capping at the file size keeps a tag
  // that claims too much from leading past the end.
  const uint64_t end = std::min<uint64_t>(10 + uint64_t{SyncSafe(head.data() + 6)}, file_size);

  // A tag unsynchronised as a whole (2.2 and 2.3) is read from the first bytes only.
  std::vector<uint8_t> resynchronised;
  std::span<const uint8_t> bytes = head;
  bool whole_tag_in_bytes = false;
  if (version < 4 && (flags & 0x80) != 0) {
    // The tag header is copied unchanged, so frames still start at offset 10 in the new buffer.
    resynchronised.assign(head.begin(), head.begin() + 10);
    // Stops at the tag's end so that audio bytes are not taken in. As `head` is the start of the
    // file and has at least ten bytes, both bounds are at least 10 and the subtraction cannot
    // wrap.
    const auto rest = Resynchronise(head.subspan(10, static_cast<size_t>(std::min<uint64_t>(end, head.size())) - 10));
    resynchronised.insert(resynchronised.end(), rest.begin(), rest.end());
    bytes = resynchronised;
    whole_tag_in_bytes = true;
  }
  // Removing bytes shifts offsets away from those in the file, so the frame walk has to end with
  // the buffer.
  const uint64_t limit = whole_tag_in_bytes ? std::min<uint64_t>(end, bytes.size()) : end;

  uint64_t at = 10;
  int reads = 0;
  if (version >= 3 && (flags & 0x40) != 0) {  // extended header
    std::array<uint8_t, 4> size{};
    if (!Fetch(bytes, file, at, size, reads)) return texts;
    // The size in 2.3 does not count its own four bytes, while the one in 2.4 covers the whole
    // extended header.
    at += version == 3 ? 4 + uint64_t{Plain32(size.data())} : uint64_t{SyncSafe(size.data())};
  }
  const size_t header_size = version == 2 ? 6 : 10;
  int found = 0;
  while (at + header_size <= limit && found < kFieldCount) {
    std::array<uint8_t, 10> header{};
    if (!Fetch(bytes, file, at, std::span(header).first(header_size), reads)) break;
    if (header[0] == 0) break;  // padding
    const std::string_view id(reinterpret_cast<const char*>(header.data()), version == 2 ? 3 : 4);
    // An identifier with other characters means the walk has lost the frame boundaries, so nothing
    // after it can be trusted to be a frame.
    if (!std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
      break;
    const uint32_t size = version == 2   ? (uint32_t{header[3]} << 16) | (uint32_t{header[4]} << 8) | header[5]
                          : version == 4 ? SyncSafe(header.data() + 4)
                                         : Plain32(header.data() + 4);
    const uint64_t data_at = at + header_size;
    // Moved on before any `continue`, so a skipped frame still leads to the next one, and an empty
    // frame advances by its header.
    at = data_at + size;
    const int field = FieldOf(id);
    // The last condition drops a frame that runs past the tag; the loop then ends.
    if (field < 0 || size == 0 || size > kMaxTextFrame || at > limit) continue;
    std::string* text = FieldText(texts, field);
    // The first frame with a usable text wins; one that decoded to nothing leaves room for a later
    // one.
    if (!text->empty()) continue;
    // 2.3: compressed 0x80, encrypted 0x40, grouped 0x20 in the second flag byte; 2.4: grouped
    // 0x40, compressed 0x08, encrypted 0x04, unsynchronised 0x02, data length 0x01.
    const uint8_t format = version == 2 ? 0 : header[9];
    // Compressed or encrypted frames are passed over, as their bytes are not readable text.
    if ((version == 3 && (format & 0xC0) != 0) || (version == 4 && (format & 0x0C) != 0)) continue;
    std::vector<uint8_t> data(size);
    if (!Fetch(bytes, file, data_at, data, reads)) break;
    std::span<const uint8_t> frame = data;
    // Grouping puts one byte before the text, and a 2.4 data length four more. A 2.4 frame of 20
    // bytes with both flags keeps 15; one too short for them becomes empty.
    if (version == 3 && (format & 0x20) != 0) frame = frame.subspan(std::min<size_t>(1, frame.size()));
    if (version == 4 && (format & 0x40) != 0) frame = frame.subspan(std::min<size_t>(1, frame.size()));
    if (version == 4 && (format & 0x01) != 0) frame = frame.subspan(std::min<size_t>(4, frame.size()));
    // Declared outside the `if` because `frame` may point into it until the text is converted.
    std::vector<uint8_t> plain;
    if (version == 4 && (format & 0x02) != 0) {
      plain = Resynchronise(frame);
      frame = plain;
    }
    *text = WatchTextFromFrame(frame);
    if (!text->empty()) ++found;
  }
  // Years come as "2024" or, in 2.4, as "2024-05-01T...".
  if (texts.year.size() > 4) texts.year.resize(4);
  return texts;
}

TagTexts TagTextsFromFileName(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  // A dot in first place is no extension mark, so ".mp3" stays whole.
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  TagTexts texts;
  const size_t dash = name.find(" - ");
  // Splits at the first " - " if both sides have text: "A - B - C.mp3" gives artist "A" and title
  // "B - C". Otherwise the whole name is the title.
  if (dash != std::string_view::npos && dash > 0 && dash + 3 < name.size()) {
    texts.artist = WatchTextFromUtf8(name.substr(0, dash));
    texts.title = WatchTextFromUtf8(name.substr(dash + 3));
  } else {
    texts.title = WatchTextFromUtf8(name);
  }
  return texts;
}

uint8_t GenreNumberFromText(std::string_view text, const std::filesystem::path& genre_list) {
  const auto number = [](std::string_view digits) -> int {
    // Three digits at most keep the sum small; longer input is then looked up as a name.
    if (digits.empty() || digits.size() > 3) return -1;
    int n = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9') return -1;
      n = n * 10 + (c - '0');
    }
    // 255 is the mark for no genre, so it is not accepted as a number.
    return n < 255 ? n : -1;
  };
  if (!text.empty() && text.front() == '(') {
    const size_t close = text.find(')');
    if (close != std::string_view::npos) {
      const int n = number(text.substr(1, close - 1));
      if (n >= 0) return static_cast<uint8_t>(n);
      text = text.substr(close + 1);  // "(RX)" and "(CR)" have no number; a name may follow
    }
  }
  // Handles a bare "17", and also a number left after a bracket without one, as in "(RX)17".
  if (const int n = number(text); n >= 0) return static_cast<uint8_t>(n);
  const int found = FindGenreNumber(text, genre_list);
  return found >= 0 ? static_cast<uint8_t>(found) : kNoGenre;
}

void FillTagBlock(cardlib::SongRecord& record, const TagTexts& texts, uint8_t genre) {
  uint8_t* tag = record.tag_block;
  std::memcpy(tag, "TAG", 3);
  const auto put = [tag](size_t offset, size_t width, const std::string& text) {
    // Clears the whole field first, so a shorter text leaves no remains of an old one. A text that
    // fills the field has no NUL after it.
    std::fill(tag + offset, tag + offset + width, uint8_t{0});
    std::memcpy(tag + offset, text.data(), std::min(width, text.size()));
    TrimTagField({tag + offset, width});
  };
  put(cardlib::kTagTitle, cardlib::kTagTextSize, texts.title);
  put(cardlib::kTagArtist, cardlib::kTagTextSize, texts.artist);
  put(cardlib::kTagAlbum, cardlib::kTagTextSize, texts.album);
  put(cardlib::kTagYear, kTagYearSize, texts.year);
  tag[cardlib::kTagGenre] = genre;
}

}  // namespace songmanager
