#pragma once
// The card record file "kavrodat0.id": the PC's copy of the song table of one card, tied to the
// card by its CID and the generation ID of the card's last directory. The current form starts
// with "KVRO" and version 258; the older form has no magic and version and shorter song records.
// Bytes reach and leave the file only through these encoders and the parser, which trusts
// nothing in a file: counts above 64 and short files are reported, never read past.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cardlib/layout/card_layout.hpp"
#include "cardlib/layout/card_registers.hpp"
#include "cardlib/layout/song_record.hpp"

namespace cardlib {

inline constexpr std::array<uint8_t, 4> kRecordFileMagic = {'K', 'V', 'R', 'O'};
inline constexpr uint32_t kRecordFileVersion = 258;
inline constexpr size_t kRecordFileHeaderSize = 336;
inline constexpr size_t kOlderRecordFileHeaderSize = 328;  // the current header without magic and version
inline constexpr size_t kRecordFileReservedSize = 36;

// Offsets in the current header; the older header has each field 8 bytes earlier.
inline constexpr size_t kRecordMagicOffset = 0;
inline constexpr size_t kRecordVersionOffset = 4;
inline constexpr size_t kRecordCidOffset = 8;
inline constexpr size_t kRecordGenerationIdOffset = 24;
inline constexpr size_t kRecordSongCountOffset = 40;
inline constexpr size_t kRecordStartTableOffset = 44;
inline constexpr size_t kRecordReservedOffset = 300;
inline constexpr size_t kOlderHeaderShift = kRecordFileHeaderSize - kOlderRecordFileHeaderSize;
static_assert(kRecordCidOffset + kCidSize == kRecordGenerationIdOffset);
static_assert(kRecordGenerationIdOffset + kGenerationIdSize == kRecordSongCountOffset);
static_assert(kRecordStartTableOffset + 4 * kMaxSongs == kRecordReservedOffset);
static_assert(kRecordReservedOffset + kRecordFileReservedSize == kRecordFileHeaderSize);
static_assert(kOlderHeaderShift == kRecordCidOffset);

// What one song adds to a file of either form: its record, then (after all records) its entry.
inline constexpr size_t kRecordFileSongSize = kSongRecordSize + kAnimationEntrySize;
inline constexpr size_t kOlderRecordFileSongSize = kOlderSongRecordSize + kAnimationEntrySize;
// The longest file either form can have; a reader never needs more.
inline constexpr size_t kRecordFileMaxSize = kRecordFileHeaderSize + kMaxSongs * kRecordFileSongSize;
static_assert(kRecordFileMaxSize > kOlderRecordFileHeaderSize + kMaxSongs * kOlderRecordFileSongSize);

using CardId = std::array<uint8_t, kCidSize>;

// The 336-byte header; the song buffer keeps one as its image of the file.
struct RecordFileHeader {
  std::array<uint8_t, 4> magic = kRecordFileMagic;
  uint32_t version = kRecordFileVersion;
  CardId cid{};
  GenerationId generation_id{};
  uint32_t song_count = 0;
  std::array<uint32_t, kMaxSongs> start{};  // entry k: card address of song k's block
  std::array<uint8_t, kRecordFileReservedSize> reserved{};  // carried as it stands
};

using RecordFileHeaderBytes = std::array<uint8_t, kRecordFileHeaderSize>;
RecordFileHeaderBytes EncodeRecordFileHeader(const RecordFileHeader& header);
RecordFileHeader DecodeRecordFileHeader(std::span<const uint8_t, kRecordFileHeaderSize> bytes);
// The older header, taken over into the current form (magic and version set).
RecordFileHeader DecodeOlderRecordFileHeader(std::span<const uint8_t, kOlderRecordFileHeaderSize> bytes);
// The older header's bytes (for tests and the corpus): the current header without its first 8 bytes.
std::array<uint8_t, kOlderRecordFileHeaderSize> EncodeOlderRecordFileHeader(const RecordFileHeader& header);

enum class RecordFileForm { Current, Older };
// A file is of the current form when it starts with the magic and the version.
RecordFileForm RecordFileFormOf(std::span<const uint8_t> file);

enum class RecordFileProblem {
  None,
  HeaderCutShort,     // fewer bytes than the header of the file's form
  CountAboveMaximum,  // the header counts more than 64 songs
  SongsCutShort,      // the file ends before the records and entries of all its songs
};

// The header as loading it for the identity check finds it.
struct RecordFileHeaderRead {
  RecordFileProblem problem = RecordFileProblem::None;
  RecordFileForm form = RecordFileForm::Current;
  RecordFileHeader header;  // meaningful only without a problem
};
RecordFileHeaderRead ReadRecordFileHeader(std::span<const uint8_t> file);

// The whole file: the header, then as many songs as have both their record and their animation
// entry in the file (a file cut short keeps the songs before the cut).
struct RecordFileContents {
  RecordFileProblem problem = RecordFileProblem::None;
  RecordFileForm form = RecordFileForm::Current;
  RecordFileHeader header;          // song_count as the header gives it
  std::vector<SongRecord> songs;    // the first `whole` songs, older records taken over
  std::vector<AnimationEntry> animation;
};
RecordFileContents ParseRecordFile(std::span<const uint8_t> file);

// Encoding a current-form file: the header, then each song's record, then each song's entry.
void AppendRecordFileSongs(std::vector<uint8_t>& file, std::span<const SongRecord> songs,
                           std::span<const uint32_t> on_card, std::span<const AnimationEntry> animation);

// "kavrodat%d.id" with the number the library uses (always 0), in the library folder.
std::string RecordFileName(int number = 0);
std::filesystem::path RecordFilePath();

// Words for a problem, to follow the file's name in a message ("ends after 3 of its 5 songs").
std::string DescribeRecordFileProblem(RecordFileProblem problem, uint32_t song_count, size_t whole_songs);

}  // namespace cardlib
