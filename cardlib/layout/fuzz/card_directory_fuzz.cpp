// Fuzz target for what the card library reads from a card and from record files. The first 8
// bytes (little-endian) are the card's capacity, the rest the card's first 0x4200 bytes (zeros
// past the input's end): the directory must stay within 64 songs and describe exactly what the
// bytes hold. The same bytes as a song record and as a record of the older form must decode
// to NUL-ended paths, encode back to themselves and give a consistent length and block.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

#include "cardlib/layout/card_directory.hpp"
#include "cardlib/layout/card_layout.hpp"
#include "cardlib/layout/song_record.hpp"
#include "platform/byte_order.hpp"

namespace {

using namespace cardlib;

constexpr size_t kCapacityBytes = 8;
constexpr uint32_t kCapped = std::numeric_limits<uint32_t>::max();

// Aborting makes the fuzzer keep the input as a crash, and unlike assert it also works in builds
// that define NDEBUG.
void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "card directory invariant broken: %s\n", what);
  std::abort();
}

// Works out each expected value from the raw bytes and compares it with what ReadCardDirectory
// reports. The tag and the two count bytes are checked on every input, the songs only when the tag
// is present.
void CheckDirectory(std::span<const uint8_t, kDirectorySize> bytes, uint64_t capacity) {
  const CardDirectory d = ReadCardDirectory(bytes, capacity);
  Check(d.header.formatted == std::equal(kFormatTag.begin(), kFormatTag.end(), bytes.begin() + kHeaderFormatTagOffset),
        "formatted exactly when the tag is there");
  Check(d.header.song_count == bytes[kHeaderSongCountOffset] &&
            d.header.song_count_again == bytes[kHeaderSongCountAgainOffset],
        "song counts as the header holds them");
  if (!d.header.formatted) {
    Check(d.songs.empty(), "no songs on a card that is not initialised");
    return;
  }
  Check(d.songs.size() <= kMaxSongs, "at most 64 songs listed");
  Check(d.songs.size() == std::min<uint32_t>(d.header.song_count, kMaxSongs), "as many songs as the header counts");
  Check(d.count_above_maximum == (d.header.song_count > kMaxSongs), "count above the maximum");
  Check(d.counts_differ == (d.header.song_count != d.header.song_count_again), "counts differ");
  for (uint32_t k = 0; k < d.songs.size(); ++k) {
    const DirectorySong& s = d.songs[k];
    // The span begins at card address 0, so card addresses serve directly as indexes into it.
    const size_t at = SongIndexEntryAddress(k);
    Check(s.entry.start == zolaria::LoadLe32(bytes, at + kIndexStartOffset) &&
              s.entry.length == zolaria::LoadLe32(bytes, at + kIndexLengthOffset) &&
              s.entry.play_time_ms == zolaria::LoadLe32(bytes, at + kIndexPlayTimeOffset),
          "index entry as the card holds it");
    Check(std::equal(s.entry.title.begin(), s.entry.title.end(), bytes.begin() + at + kIndexTitleOffset),
          "title as the card holds it");
    Check(std::equal(s.entry.artist.begin(), s.entry.artist.end(), bytes.begin() + at + kIndexArtistOffset) &&
              std::equal(s.entry.album.begin(), s.entry.album.end(), bytes.begin() + at + kIndexAlbumOffset),
          "artist and album as the card holds them");
    // Fields are compared here, not bytes: the gaps after the texts and the last 20 bytes of an
    // entry are not kept by decoding, so they need not match the card.
    const SongIndexEntry again = DecodeSongIndexEntry(EncodeSongIndexEntry(s.entry));
    Check(again.start == s.entry.start && again.length == s.entry.length && again.title == s.entry.title &&
              again.artist == s.entry.artist && again.album == s.entry.album &&
              again.play_time_ms == s.entry.play_time_ms,
          "index entry encodes back the same");
    Check(s.frames == bytes[AnimationEntryAddress(k)], "frames from the animation entry");
    // Two 32-bit values cannot overflow this sum. BlockInSongDataArea subtracts the start from the
    // capacity instead, so the same rule is tested by a different calculation.
    const uint64_t end = uint64_t{s.entry.start} + s.entry.length;
    Check(s.in_song_data_area == (s.entry.start >= kSongDataAddress && end <= capacity), "song inside the data area");
  }
}

// Checks the length functions against each other for one decoded record, from the file bytes
// through the exact length to the rounded block. CheckRecords runs it on both record forms.
void CheckLengths(const SongRecord& r) {
  const uint32_t sub = SubstituteHeaderBytes(r);
  Check(sub <= kSubstituteHeaderSize && (r.low_sampling != 0 || sub == 0), "substitute header bytes");
  const uint32_t file_bytes = SongFileBytes(r);
  // A file size of 1000 with an audio offset of 100 must give 900. When the offset is at or past
  // the end of the file, only the upper bound is checked.
  Check(file_bytes <= r.file_size && (r.file_size <= r.audio_offset || file_bytes == r.file_size - r.audio_offset),
        "file bytes from the audio offset");
  const uint32_t length = SongLength(r);
  // Added in 64 bits so that a sum past 2^32 - 1 can be seen, and the capped result compared with
  // it.
  const uint64_t exact = uint64_t{file_bytes} + sub;
  Check(length == std::min<uint64_t>(exact, kCapped), "length is file bytes and substitute header");
  const uint32_t block = SongBlockLength(r);
  Check(block >= length, "block holds the song");
  // The cap, 2^32 - 1, is no multiple of 512, so it cannot be mistaken for a properly rounded
  // block.
  if (block != kCapped) {
    Check(block % kBlockAlignment == 0, "block in 512-byte units");
    // A length of 513 needs a block of 1024, which leaves 511 bytes spare; 1536 would fail here.
    Check(block - length < kBlockAlignment, "block rounded up no further than needed");
  } else {
    // The smallest length that may be capped is 0xFFFFFE01; 0xFFFFFE00 is already a multiple of
    // 512 and fits.
    Check(uint64_t{length} + kBlockAlignment - 1 > kCapped, "block capped only when rounding passes 2^32");
  }
  // The start is deliberately off any 256-byte boundary, so the check fails if the low byte is not
  // cleared.
  const SongIndexEntry entry = MakeSongIndexEntry(r, 0x4321u);
  Check(entry.length == length && entry.start % 256 == 0, "index entry from the record");
}

// N lets one check serve both record sizes, with the caller giving the offsets where the path and
// the character selection begin.
template <size_t N>
void CheckNulEnded(const SongRecord& r, const std::array<uint8_t, N>& bytes, size_t path_at, size_t character_at) {
  Check(r.source_path[kPathSize - 1] == '\0' && r.character.path[sizeof r.character.path - 1] == '\0',
        "decoded paths end in NUL");
  // The last byte of each path is left out because decoding replaces it with NUL. The selection's
  // first byte is the chosen flag, so its path starts one byte later.
  Check(std::memcmp(r.source_path, &bytes[path_at], kPathSize - 1) == 0 &&
            std::memcmp(r.character.path, &bytes[character_at + 1], sizeof r.character.path - 1) == 0 &&
            r.character.chosen == bytes[character_at],
        "paths as the record holds them");
}

// Decodes the same input in both record layouts, with zeros filling up a short input, and encodes
// each result again to see that no byte is lost.
void CheckRecords(std::span<const uint8_t> input) {
  std::array<uint8_t, kSongRecordSize> bytes{};
  std::copy_n(input.begin(), std::min(input.size(), bytes.size()), bytes.begin());
  const SongRecord r = DecodeSongRecord(bytes);
  CheckNulEnded(r, bytes, 128, 460);
  auto expected = bytes;
  // Decoding forces the final byte of both paths to NUL, so these two bytes may differ from the
  // input; all others must come back unchanged.
  expected[128 + kPathSize - 1] = 0;
  expected[460 + kCharacterSelectionSize - 1] = 0;
  Check(EncodeSongRecord(r) == expected, "record encodes back to its bytes");
  CheckLengths(r);

  std::array<uint8_t, kOlderSongRecordSize> older{};
  std::copy_n(input.begin(), std::min(input.size(), older.size()), older.begin());
  const SongRecord o = DecodeOlderSongRecord(older);
  CheckNulEnded(o, older, 128, kOlderCharacterOffset);
  // The older layout has no place for these fields, so the decoder has to zero them whatever the
  // input holds.
  Check(o.low_sampling == 0 && o.substitute_header_length == 0 && SubstituteHeaderBytes(o) == 0,
        "older records have no low-sampling fields");
  Check(std::all_of(std::begin(o.substitute_header), std::end(o.substitute_header), [](uint8_t b) { return b == 0; }),
        "older records have no substitute header");
  auto older_expected = older;
  older_expected[128 + kPathSize - 1] = 0;
  older_expected[kOlderCharacterOffset + kCharacterSelectionSize - 1] = 0;
  Check(EncodeOlderSongRecord(o) == older_expected, "older record encodes back to its bytes");
  Check(o.allocation_link == zolaria::LoadLe32(older, kOlderLinkOffset), "older record's link");
  CheckLengths(o);
}

}  // namespace

// Splits the input into capacity and card bytes, then runs the directory and record checks on the
// same bytes. A broken rule ends the process in Check, so returning means that all of them held.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint64_t capacity = 0;
  // An input shorter than 8 bytes leaves the high bytes zero: the single byte 5 gives a capacity
  // of 5. Widening before the shift is needed, as shifts here reach 56 bits.
  for (size_t i = 0; i < kCapacityBytes && i < size; ++i) capacity |= uint64_t{data[i]} << (8 * i);
  // The size is tested first because size - kCapacityBytes would wrap to a huge length for a
  // shorter input.
  const std::span<const uint8_t> rest =
      size > kCapacityBytes ? std::span<const uint8_t>(data + kCapacityBytes, size - kCapacityBytes)
                            : std::span<const uint8_t>();
  static std::array<uint8_t, kDirectorySize> directory;
  // The static buffer keeps its contents between calls; without this, bytes of an earlier input
  // would remain behind a short one and a failure could not be repeated from its input alone.
  directory.fill(0);
  std::copy_n(rest.begin(), std::min<size_t>(rest.size(), kDirectorySize), directory.begin());
  CheckDirectory(directory, capacity);
  CheckRecords(rest);
  return 0;
}
