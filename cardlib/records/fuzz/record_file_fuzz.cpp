// Fuzz target for the card record file: any bytes in place of kavrodat0.id. The parser must
// never take more songs than the header counts or 64, must give each song its record and its
// entry, must report a file that ends early, and must read the header back as it stands. Loaded
// into a song buffer for a 2 MiB card, the bytes must leave a block map that covers the song
// data area exactly with one used block per song in the table.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>
#include <span>

#include "cardlib/records/card_identity.hpp"
#include "cardlib/records/record_file.hpp"
#include "cardlib/store/memory_card.hpp"

namespace {

using namespace cardlib;

// Aborts at the first broken rule, so the fuzzer sees a crash and keeps the input. Unlike assert,
// this also works in builds with NDEBUG.
void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "record file invariant broken: %s\n", what);
  std::abort();
}

constexpr uint32_t kCapacity = 2 * 1024 * 1024;

// Loads the same bytes through LoadRecordFile and holds the block map and start table it leaves
// against what ParseRecordFile found.
void CheckLoad(std::span<const uint8_t> file, const RecordFileContents& parsed) {
  // The card is no larger than its directory; the size that counts for the block map is
  // measured_capacity, set to kCapacity below.
  MemoryCard card(kSongDataAddress);
  MemoryFiles files;
  // The fixed seed makes an input give the same run each time, so a crash can be replayed.
  PseudoRandom random(1);
  CardSession session(card, files, random);
  session.record_file = "/kavrodat0.id";
  files.Put(session.record_file, std::vector<uint8_t>(file.begin(), file.end()));
  auto b = std::make_unique<SongBuffer>();
  b->measured_capacity = kCapacity;
  ResetSongBuffer(*b);
  // As a passed identity check leaves it.
  b->header.cid = parsed.header.cid;
  b->header.generation_id = parsed.header.generation_id;
  const bool loaded = LoadRecordFile(session, *b);
  const bool refused = parsed.problem == RecordFileProblem::HeaderCutShort ||
                       parsed.problem == RecordFileProblem::CountAboveMaximum;
  // A file cut short still loads, with the songs before the cut; a refused header leaves the
  // buffer unloaded.
  Check(IsLoaded(*b) == !refused, "loaded unless the header is refused");
  if (refused) return;
  const uint32_t n = SongCount(*b);
  Check(n <= parsed.songs.size(), "no song without its record and entry");
  // The load can stop at a song whose block does not fit. It then returns false and keeps fewer
  // songs than were parsed.
  Check(loaded == (n == parsed.songs.size()), "true exactly when every song was entered");
  // The sum is kept in 64 bits so that lengths adding up past 4 GiB cannot wrap round and land on
  // the expected address.
  uint64_t at = kSongDataAddress;
  size_t used = 0;
  const auto& blocks = b->blocks->blocks;
  for (size_t i = 0; i < blocks.size(); ++i) {
    Check(blocks[i].start == at, "blocks touch in ascending order");
    // Free neighbours must be merged into one block. The first block has none before it, so i == 0
    // is tested before blocks[i - 1] is read.
    Check(i == 0 || blocks[i].used || blocks[i - 1].used, "no two free blocks side by side");
    at += blocks[i].length;
    used += blocks[i].used ? 1 : 0;
  }
  Check(at == kCapacity, "the blocks cover the song data area");
  Check(used == n, "one used block per song");
  for (uint32_t k = 0; k < n; ++k) {
    const uint32_t start = b->header.start[k];
    const uint32_t length = SongBlockLength(b->songs[k]);
    Check(start % kBlockAlignment == 0, "starts on a 512-byte boundary");
    Check(std::any_of(blocks.begin(), blocks.end(),
                      [&](const Block& x) { return x.used && x.start == start && x.length == length; }),
          "each song has its block");
    Check(b->on_card[k] == 1 && b->pattern_loaded[k] == 1, "loaded songs are on the card");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const RecordFileContents c = ParseRecordFile(file);
  const RecordFileHeaderRead h = ReadRecordFileHeader(file);
  Check(c.form == RecordFileFormOf(file) && h.form == c.form, "one form for the file");
  Check(c.songs.size() == c.animation.size(), "every song has its entry");
  Check(c.songs.size() <= kMaxSongs, "at most 64 songs");
  const bool current = c.form == RecordFileForm::Current;
  const size_t header_size = current ? kRecordFileHeaderSize : kOlderRecordFileHeaderSize;
  // The limit depends on the form: 335 bytes that start with the magic and version are one short
  // of a current header, while 335 other bytes hold a whole 328-byte older header.
  if (size < header_size) {
    Check(c.problem == RecordFileProblem::HeaderCutShort && c.songs.empty(), "a short header is reported");
    return 0;
  }
  if (current) {
    const auto again = EncodeRecordFileHeader(c.header);
    Check(std::equal(again.begin(), again.end(), file.begin()), "the current header reads back as it stands");
  } else {
    const auto again = EncodeOlderRecordFileHeader(c.header);
    Check(std::equal(again.begin(), again.end(), file.begin()), "the older header reads back as it stands");
    Check(c.header.magic == kRecordFileMagic && c.header.version == kRecordFileVersion, "older header taken over");
    for (const SongRecord& s : c.songs) Check(s.low_sampling == 0, "older songs are not low-sampling");
  }
  // Returning here also bounds the count to 64 for the size arithmetic below.
  if (c.header.song_count > kMaxSongs) {
    Check(c.problem == RecordFileProblem::CountAboveMaximum && c.songs.empty(), "a count above 64 is refused");
    return 0;
  }
  const size_t song_size = current ? kRecordFileSongSize : kOlderRecordFileSongSize;
  // A current file of 3 songs is complete at 336 + 3 * 860 = 2916 bytes: 2915 must be reported as
  // cut short, 2916 must not.
  const size_t complete = header_size + c.header.song_count * song_size;
  Check((c.problem == RecordFileProblem::SongsCutShort) == (size < complete), "a file cut short is reported");
  Check(c.songs.size() <= c.header.song_count, "no more songs than the header counts");
  if (size >= complete) Check(c.songs.size() == c.header.song_count, "a whole file gives every song");
  CheckLoad(file, c);
  for (size_t k = 0; k < c.songs.size(); ++k) {
    Check(c.songs[k].source_path[kPathSize - 1] == '\0', "paths end with a NUL");
    // The place follows from the header's count, not from the songs returned, since a cut file
    // still has its entries after the room for every record. In a current file counting 3 songs,
    // entry 1 is at 336 + 3 * 732 + 128 = 2660.
    const size_t entry_at = header_size + c.header.song_count * (song_size - kAnimationEntrySize) + k * kAnimationEntrySize;
    Check(std::equal(c.animation[k].begin(), c.animation[k].end(), file.begin() + static_cast<std::ptrdiff_t>(entry_at)),
          "entries come after all records");
  }
  return 0;
}
