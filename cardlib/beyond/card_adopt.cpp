#include "cardlib/beyond/card_adopt.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "cardlib/records/card_identity.hpp"
#include "cardlib/store/card_messages.hpp"
#include "cardlib/store/directory_write.hpp"

namespace cardlib {
namespace {

constexpr std::array<std::array<uint32_t, 15>, 2> kBitRates = {{
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},  // MPEG-1 Layer III
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192},      // MPEG-2 and 2.5 Layer III
}};
// MPEG-2 bit-rate indexes to the MPEG-1 index of the same rate (below 32 kbit/s: 32).
constexpr std::array<uint8_t, 15> kLowSamplingIndexMap = {0, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

std::string SongProblem(uint32_t k, const std::string& what) {
  return "song " + std::to_string(k + 1) + " of the MMC's directory " + what;
}

// A tag field as the analysis leaves it: trailing spaces become NUL when the last byte is one.
void TrimField(uint8_t* field, size_t n) {
  if (n == 0 || field[n - 1] != ' ') return;
  for (size_t k = n; k > 0 && field[k - 1] == ' '; --k) field[k - 1] = 0;
}

SongRecord AdoptedRecord(const SongIndexEntry& entry, const SongBytes& bytes) {
  SongRecord r{};
  uint32_t prefix = 0;
  std::optional<FrameFields> frame;
  if (bytes.head.size() >= kAdoptHeadBytes) {
    const std::span<const uint8_t, 4> first(bytes.head.data(), 4), second(bytes.head.data() + 4, 4);
    const auto after = DecodeLayer3Header(second);
    // A low-sampling song starts with the MPEG-1 header made from the frame header after it.
    if (after && after->version != 0) {
      const auto substitute = SubstituteHeaderFor(second, *after);
      if (std::equal(substitute.begin(), substitute.end(), first.begin())) {
        prefix = 4;
        frame = after;
        r.low_sampling = 1;
        r.substitute_header_length = 4;
        std::copy(substitute.begin(), substitute.end(), r.substitute_header);
      }
    }
    if (!frame) frame = DecodeLayer3Header(first);
  } else if (bytes.head.size() >= 4) {
    frame = DecodeLayer3Header(std::span<const uint8_t, 4>(bytes.head.data(), 4));
  }
  r.file_size = entry.length - std::min(entry.length, prefix);
  r.audio_offset = 0;
  const bool tagged = bytes.tail.size() == kTagBlockSize && std::memcmp(bytes.tail.data(), "TAG", 3) == 0 &&
                      r.file_size >= kTagBlockSize;
  if (tagged) {
    std::copy(bytes.tail.begin(), bytes.tail.end(), r.tag_block);
    TrimField(r.tag_block + kTagYear, 4);
    TrimField(r.tag_block + kTagComment, kTagTextSize);
  } else {
    static constexpr char kNoTag[] = "No ID3Tag or ID3Tag Error";
    std::memcpy(r.tag_block + kTagComment, kNoTag, sizeof kNoTag);
    r.tag_block[kTagGenre] = 255;
  }
  std::copy(entry.title.begin(), entry.title.end(), r.tag_block + kTagTitle);
  std::copy(entry.artist.begin(), entry.artist.end(), r.tag_block + kTagArtist);
  std::copy(entry.album.begin(), entry.album.end(), r.tag_block + kTagAlbum);
  r.data_size = r.file_size - (tagged ? uint32_t{kTagBlockSize} : 0u);
  r.play_time_ms = entry.play_time_ms;
  if (frame) {
    r.bit_rate = frame->bit_rate;
    r.sample_rate_index = frame->sampling_index;
    r.channel_mode = frame->mode;
  }
  return r;
}

}  // namespace

std::optional<FrameFields> DecodeLayer3Header(std::span<const uint8_t, 4> b) {
  const uint32_t v = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  const uint32_t sync = v >> 20;
  if (sync != 0xFFF && sync != 0xFFE) return std::nullopt;
  FrameFields f;
  f.version = sync == 0xFFE ? 2 : ((v >> 19) & 1) != 0 ? 0 : 1;
  const uint32_t layer = (v >> 17) & 3;
  f.bit_rate_index = (v >> 12) & 0xF;
  f.sampling_index = (v >> 10) & 3;
  f.mode = (v >> 6) & 3;
  if (layer != 1 || f.bit_rate_index >= 15 || f.sampling_index >= 3) return std::nullopt;
  f.bit_rate = kBitRates[f.version == 0 ? 0 : 1][f.bit_rate_index];
  if (f.bit_rate < 25) return std::nullopt;
  return f;
}

std::array<uint8_t, 4> SubstituteHeaderFor(std::span<const uint8_t, 4> header, const FrameFields& fields) {
  const uint8_t index = fields.version == 0 ? static_cast<uint8_t>(fields.bit_rate_index)
                                            : kLowSamplingIndexMap[fields.bit_rate_index];
  return {0xFF, static_cast<uint8_t>(header[1] | 0xF8), static_cast<uint8_t>((index << 4) | (header[2] & 0x0F)),
          header[3]};
}

Adoption PlanAdoption(std::span<const uint8_t, kDirectorySize> directory, uint32_t capacity, const CardId& cid,
                      const std::function<std::optional<SongBytes>(uint32_t k, const SongIndexEntry&)>& read_song) {
  Adoption a;
  const CardDirectory dir = ReadCardDirectory(directory, capacity);
  if (!dir.header.formatted) {
    a.problem = "the MMC has not been initialized, so it holds no songs";
    return a;
  }
  if (dir.counts_differ) {
    a.problem = "the MMC's header gives two different song counts (" + std::to_string(dir.header.song_count) +
                " and " + std::to_string(dir.header.song_count_again) + ")";
    return a;
  }
  if (dir.count_above_maximum) {
    a.problem = "the MMC's header counts " + std::to_string(dir.header.song_count) + " songs, more than the 64 an MMC can hold";
    return a;
  }
  BlockList blocks = MakeBlockList(capacity);
  for (uint32_t k = 0; k < dir.songs.size(); ++k) {
    const SongIndexEntry& e = dir.songs[k].entry;
    if (e.length == 0) {
      a.problem = SongProblem(k, "has no data");
      return a;
    }
    if (e.start % kBlockAlignment != 0) {
      a.problem = SongProblem(k, "does not start on a 512-byte block");
      return a;
    }
    const uint64_t block = (uint64_t{e.length} + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
    if (!dir.songs[k].in_song_data_area || !BlockInSongDataArea(e.start, block, capacity)) {
      a.problem = SongProblem(k, "lies outside the MMC's song data area");
      return a;
    }
    if (!TakeBlock(blocks, e.start, e.length)) {
      a.problem = SongProblem(k, "overlaps another song");
      return a;
    }
  }
  a.header.cid = cid;
  a.header.generation_id = dir.header.generation_id;
  a.header.song_count = static_cast<uint32_t>(dir.songs.size());
  for (uint32_t k = 0; k < dir.songs.size(); ++k) {
    const SongIndexEntry& e = dir.songs[k].entry;
    const auto bytes = read_song(k, e);
    if (!bytes) {
      a.problem = SongProblem(k, "cannot be read from the MMC");
      return a;
    }
    a.header.start[k] = e.start;
    a.songs.push_back(AdoptedRecord(e, *bytes));
    AnimationEntry entry{};
    std::copy_n(directory.begin() + AnimationEntryAddress(k), kAnimationEntrySize, entry.begin());
    // The card's pattern stays with its song: chosen, and already loaded, so no file is read.
    if (AnimationFrameCount(entry) != 0) a.songs.back().character.chosen = 1;
    a.animation.push_back(entry);
  }
  return a;
}

AdoptResult AdoptCard(CardSession& session, SongBuffer& b, std::string& problem) {
  if (!session.card.IsConnected()) {
    const WaitCursor wait(session);
    if (!session.card.Connect()) {
      problem = "communication with the watch failed";
      return AdoptResult::Refused;
    }
  }
  const IdentityCheck check = CheckCardIdentity(session, b);
  if (check.passed) return AdoptResult::AlreadyKnown;
  if (!check.ask) {
    problem = CardMessage(check.message);
    return AdoptResult::Refused;
  }
  if (!RebuildRecordFileFromCard(session, b, problem)) return AdoptResult::Refused;
  ResetSongBuffer(b);
  std::string file_problem;
  if (!LoadRecordFile(session, b, file_problem)) {
    problem = file_problem.empty() ? "the new PC data could not be loaded" : file_problem;
    return AdoptResult::Refused;
  }
  return AdoptResult::Adopted;
}

bool RebuildRecordFileFromCard(CardSession& session, SongBuffer& b, std::string& problem) {
  const uint32_t capacity = b.measured_capacity;
  CardId cid{};
  std::vector<uint8_t> directory(kDirectorySize);
  if (!session.card.ReadCID(cid) || !session.card.ReadCardRange(0, directory)) {
    problem = "the MMC's directory could not be read";
    return false;
  }
  const auto read_song = [&](uint32_t, const SongIndexEntry& e) -> std::optional<SongBytes> {
    // Whole 512-byte units, as the dock reads the card; both ends of the song lie in them.
    std::vector<uint8_t> first(kBlockAlignment);
    if (!session.card.ReadCardRange(e.start, first)) return std::nullopt;
    SongBytes bytes;
    bytes.head.assign(first.begin(), first.begin() + std::min<uint32_t>(e.length, kAdoptHeadBytes));
    if (e.length >= kTagBlockSize) {
      const uint32_t end = e.start + e.length;
      const uint32_t from = (end - uint32_t{kTagBlockSize}) / kBlockAlignment * kBlockAlignment;
      const uint32_t to = (end + kBlockAlignment - 1) / kBlockAlignment * kBlockAlignment;
      std::vector<uint8_t> last(to - from);
      if (!session.card.ReadCardRange(from, last)) return std::nullopt;
      const uint32_t at = end - uint32_t{kTagBlockSize} - from;
      bytes.tail.assign(last.begin() + at, last.begin() + at + kTagBlockSize);
    }
    return bytes;
  };
  Adoption a = PlanAdoption(std::span<const uint8_t, kDirectorySize>(directory.data(), kDirectorySize), capacity, cid,
                            read_song);
  if (!a.problem.empty()) {
    problem = a.problem;
    return false;
  }
  ResetSongBuffer(b);
  b.header = a.header;
  for (uint32_t k = 0; k < a.songs.size(); ++k) {
    b.songs[k] = a.songs[k];
    b.animation[k] = a.animation[k];
    b.on_card[k] = 1;
    b.pattern_loaded[k] = 1;
  }
  const bool saved = SaveRecordFile(session, b);
  if (!saved)
    problem = session.last_save_error.empty() ? "the PC data file could not be saved" : session.last_save_error;
  b.header.song_count = 0;  // the songs come with the load
  return saved;
}

}  // namespace cardlib
