// Fuzz target for the card record file parser: any bytes in place of kavrodat0.id. The parser
// must never take more songs than the header counts or 64, must give each song its record and
// its entry, must report a file that ends early, and must read the header back as it stands.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "cardlib/records/record_file.hpp"

namespace {

using namespace cardlib;

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "record file invariant broken: %s\n", what);
  std::abort();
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
  if (c.header.song_count > kMaxSongs) {
    Check(c.problem == RecordFileProblem::CountAboveMaximum && c.songs.empty(), "a count above 64 is refused");
    return 0;
  }
  const size_t song_size = current ? kRecordFileSongSize : kOlderRecordFileSongSize;
  const size_t complete = header_size + c.header.song_count * song_size;
  Check((c.problem == RecordFileProblem::SongsCutShort) == (size < complete), "a file cut short is reported");
  Check(c.songs.size() <= c.header.song_count, "no more songs than the header counts");
  if (size >= complete) Check(c.songs.size() == c.header.song_count, "a whole file gives every song");
  for (size_t k = 0; k < c.songs.size(); ++k) {
    Check(c.songs[k].source_path[kPathSize - 1] == '\0', "paths end with a NUL");
    const size_t entry_at = header_size + c.header.song_count * (song_size - kAnimationEntrySize) + k * kAnimationEntrySize;
    Check(std::equal(c.animation[k].begin(), c.animation[k].end(), file.begin() + static_cast<std::ptrdiff_t>(entry_at)),
          "entries come after all records");
  }
  return 0;
}
