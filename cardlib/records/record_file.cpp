#include "cardlib/records/record_file.hpp"

#include <algorithm>
#include <cstdio>

#include "platform/byte_order.hpp"
#include "platform/folders.hpp"

namespace cardlib {
namespace {

using zolaria::LoadLe32;
using zolaria::StoreLe32;

// The fields from the CID onwards, which both forms share; `at` is where the CID starts.
void EncodeShared(const RecordFileHeader& h, std::span<uint8_t> b, size_t at) {
  std::copy(h.cid.begin(), h.cid.end(), &b[at]);
  std::copy(h.generation_id.begin(), h.generation_id.end(), &b[at + kGenerationIdSize]);
  // The offset constants are those of the current header, so they are moved down by the shift: 0
  // for the current form, 8 for the older. With the CID at 0, the count goes to 40 - 8 = 32 and
  // the start table to 44 - 8 = 36.
  const size_t shift = kRecordCidOffset - at;
  StoreLe32(b, kRecordSongCountOffset - shift, h.song_count);
  // The whole table is written whatever song_count is, so entries past the count survive a round
  // trip.
  for (size_t k = 0; k < kMaxSongs; ++k) StoreLe32(b, kRecordStartTableOffset - shift + 4 * k, h.start[k]);
  std::copy(h.reserved.begin(), h.reserved.end(), &b[kRecordReservedOffset - shift]);
}

// The mirror of EncodeShared; both must change together. Magic and version are left as the caller
// has them, and the count is taken over unchecked.
void DecodeShared(std::span<const uint8_t> b, size_t at, RecordFileHeader& h) {
  std::copy_n(&b[at], kCidSize, h.cid.begin());
  std::copy_n(&b[at + kCidSize], kGenerationIdSize, h.generation_id.begin());
  const size_t shift = kRecordCidOffset - at;
  h.song_count = LoadLe32(b, kRecordSongCountOffset - shift);
  for (size_t k = 0; k < kMaxSongs; ++k) h.start[k] = LoadLe32(b, kRecordStartTableOffset - shift + 4 * k);
  std::copy_n(&b[kRecordReservedOffset - shift], kRecordFileReservedSize, h.reserved.begin());
}

size_t HeaderSize(RecordFileForm form) {
  return form == RecordFileForm::Current ? kRecordFileHeaderSize : kOlderRecordFileHeaderSize;
}

}  // namespace

RecordFileHeaderBytes EncodeRecordFileHeader(const RecordFileHeader& header) {
  RecordFileHeaderBytes b{};
  std::copy(header.magic.begin(), header.magic.end(), &b[kRecordMagicOffset]);
  StoreLe32(b, kRecordVersionOffset, header.version);
  EncodeShared(header, b, kRecordCidOffset);
  return b;
}

// Takes magic and version as they stand; RecordFileFormOf is where they are compared.
RecordFileHeader DecodeRecordFileHeader(std::span<const uint8_t, kRecordFileHeaderSize> bytes) {
  RecordFileHeader h;
  std::copy_n(&bytes[kRecordMagicOffset], 4, h.magic.begin());
  h.version = LoadLe32(bytes, kRecordVersionOffset);
  DecodeShared(bytes, kRecordCidOffset, h);
  return h;
}

RecordFileHeader DecodeOlderRecordFileHeader(std::span<const uint8_t, kOlderRecordFileHeaderSize> bytes) {
  RecordFileHeader h;  // magic and version as the current form has them
  DecodeShared(bytes, 0, h);
  return h;
}

std::array<uint8_t, kOlderRecordFileHeaderSize> EncodeOlderRecordFileHeader(const RecordFileHeader& header) {
  std::array<uint8_t, kOlderRecordFileHeaderSize> b{};
  EncodeShared(header, b, 0);
  return b;
}

RecordFileForm RecordFileFormOf(std::span<const uint8_t> file) {
  // Both fields need 8 bytes. A shorter file, even an empty one, counts as older and is then
  // reported as cut short, being under 328 bytes.
  if (file.size() < kRecordVersionOffset + 4) return RecordFileForm::Older;
  const bool magic = std::equal(kRecordFileMagic.begin(), kRecordFileMagic.end(), file.begin());
  // Both must match. A file with the magic but version 259 is taken as older, and its first 16
  // bytes are then read as the CID.
  return magic && LoadLe32(file, kRecordVersionOffset) == kRecordFileVersion ? RecordFileForm::Current
                                                                             : RecordFileForm::Older;
}

RecordFileHeaderRead ReadRecordFileHeader(std::span<const uint8_t> file) {
  RecordFileHeaderRead read;
  read.form = RecordFileFormOf(file);
  // This check must come before first<N>() below, which requires that many bytes.
  if (file.size() < HeaderSize(read.form)) {
    read.problem = RecordFileProblem::HeaderCutShort;
    return read;
  }
  read.header = read.form == RecordFileForm::Current
                    ? DecodeRecordFileHeader(file.first<kRecordFileHeaderSize>())
                    : DecodeOlderRecordFileHeader(file.first<kOlderRecordFileHeaderSize>());
  // The header stays filled in, so that a message can name the count that was refused.
  if (read.header.song_count > kMaxSongs) read.problem = RecordFileProblem::CountAboveMaximum;
  return read;
}

RecordFileContents ParseRecordFile(std::span<const uint8_t> file) {
  RecordFileContents contents;
  const RecordFileHeaderRead read = ReadRecordFileHeader(file);
  contents.problem = read.problem;
  contents.form = read.form;
  contents.header = read.header;
  if (read.problem != RecordFileProblem::None) return contents;

  // From here n is at most 64, so the products below stay small.
  const size_t n = read.header.song_count;
  const bool current = read.form == RecordFileForm::Current;
  const size_t record_size = current ? kSongRecordSize : kOlderSongRecordSize;
  const size_t records_at = HeaderSize(read.form);
  const size_t entries_at = records_at + n * record_size;
  // A song counts when its animation entry is whole; every record comes before the entries.
  const size_t after_records = file.size() > entries_at ? file.size() - entries_at : 0;
  // With 2 songs in the current form the entries start at 336 + 2 * 732 = 1800; a file of 1990
  // bytes has 190 left, which is one whole entry, so one song counts.
  const size_t whole = std::min(n, after_records / kAnimationEntrySize);
  if (whole < n) contents.problem = RecordFileProblem::SongsCutShort;

  contents.songs.reserve(whole);
  contents.animation.reserve(whole);
  // If whole is above zero the file reaches past entries_at, so every record lies inside it and no
  // further bounds check is needed.
  for (size_t k = 0; k < whole; ++k) {
    const auto record = file.subspan(records_at + k * record_size, record_size);
    contents.songs.push_back(current ? DecodeSongRecord(record.first<kSongRecordSize>())
                                     : DecodeOlderSongRecord(record.first<kOlderSongRecordSize>()));
    AnimationEntry entry;
    std::copy_n(&file[entries_at + k * kAnimationEntrySize], kAnimationEntrySize, entry.begin());
    contents.animation.push_back(entry);
  }
  return contents;
}

// Appends songs whose on_card is not 0. The header is the caller's part, and its song_count must
// equal the number of songs appended, because the parser finds the entries from that count. If the
// spans differ in length, the shortest decides.
void AppendRecordFileSongs(std::vector<uint8_t>& file, std::span<const SongRecord> songs,
                           std::span<const uint32_t> on_card, std::span<const AnimationEntry> animation) {
  const size_t n = std::min({songs.size(), on_card.size(), animation.size()});
  for (size_t k = 0; k < n; ++k) {
    if (on_card[k] == 0) continue;
    const auto bytes = EncodeSongRecord(songs[k]);
    file.insert(file.end(), bytes.begin(), bytes.end());
  }
  // The second pass must skip the same songs as the first, or entries would be paired with the
  // wrong records.
  for (size_t k = 0; k < n; ++k) {
    if (on_card[k] == 0) continue;
    file.insert(file.end(), animation[k].begin(), animation[k].end());
  }
}

std::string RecordFileName(int number) {
  // The longest int takes 11 characters, so the name needs at most 8 + 11 + 3 and a NUL, 23 bytes.
  char name[32];
  std::snprintf(name, sizeof name, "kavrodat%d.id", number);
  return name;
}

std::filesystem::path RecordFilePath() { return platform::LibraryFolder() / RecordFileName(0); }

std::string DescribeRecordFileProblem(RecordFileProblem problem, uint32_t song_count, size_t whole_songs) {
  switch (problem) {
    case RecordFileProblem::None:
      return "is in order";
    case RecordFileProblem::HeaderCutShort:
      return "is shorter than its header";
    case RecordFileProblem::CountAboveMaximum:
      return "counts " + std::to_string(song_count) + " songs, more than the " + std::to_string(kMaxSongs) +
             " an MMC can hold";
    case RecordFileProblem::SongsCutShort:
      return "ends after " + std::to_string(whole_songs) + " of its " + std::to_string(song_count) + " songs";
  }
  return "is damaged";
}

}  // namespace cardlib
