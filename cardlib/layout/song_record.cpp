/*
 * Converts song records between memory and two little-endian byte forms, and derives from a record
 * how many bytes the song takes on the card. Both forms share their first 420 bytes, so one pair
 * of helpers handles that part and each public function adds the rest at its own offsets. The size
 * functions build on each other: file bytes plus substitute header give the length, and the length
 * rounded up gives the block. They tolerate damaged records by clamping instead of failing.
 */
#include "cardlib/layout/song_record.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/byte_order.hpp"

namespace cardlib {
namespace {

using zolaria::LoadLe32;
using zolaria::StoreLe32;

// Byte offsets of the song record as a file format.
constexpr size_t kSourcePath = 128;
constexpr size_t kFileSize = 388;
constexpr size_t kDataSize = 392;
constexpr size_t kAudioOffset = 396;
constexpr size_t kPlayTime = 400;
constexpr size_t kBitRate = 404;
constexpr size_t kSampleRateIndex = 408;
constexpr size_t kChannelMode = 412;
constexpr size_t kFileTime = 416;
constexpr size_t kLowSampling = 420;
constexpr size_t kSubstituteHeaderLength = 424;
constexpr size_t kSubstituteHeader = 428;
constexpr size_t kCharacter = 460;
constexpr size_t kLink = 728;
static_assert(kLink + 4 == kSongRecordSize);
static_assert(kCharacter + kCharacterSelectionSize == kLink);
static_assert(kSubstituteHeader + kSubstituteHeaderSize == kCharacter);
static_assert(kSourcePath + kPathSize == kFileSize);
// The older form has its character selection where the current form has the low-sampling flag, so
// the two layouts part at byte 420.
static_assert(kOlderCharacterOffset == kLowSampling);
static_assert(kOlderCharacterOffset + kCharacterSelectionSize == kOlderLinkOffset);
static_assert(kOlderLinkOffset + 4 == kOlderSongRecordSize);
// The 40 bytes by which the forms differ (732 - 692) are the flag, the header length and the 32
// header bytes, 4 + 4 + 32.
static_assert(kSongRecordSize - kOlderSongRecordSize == kCharacter - kLowSampling);

// The first 420 bytes are common to both forms.
void EncodeCommon(const SongRecord& r, std::span<uint8_t> b) {
  // Both paths and the tag block are copied at full size, so bytes after a NUL are kept and a
  // decoded record encodes to the same bytes again.
  std::memcpy(&b[0], r.tag_block, kTagBlockSize);
  std::memcpy(&b[kSourcePath], r.source_path, kPathSize);
  StoreLe32(b, kFileSize, r.file_size);
  StoreLe32(b, kDataSize, r.data_size);
  StoreLe32(b, kAudioOffset, r.audio_offset);
  StoreLe32(b, kPlayTime, r.play_time_ms);
  StoreLe32(b, kBitRate, r.bit_rate);
  StoreLe32(b, kSampleRateIndex, r.sample_rate_index);
  StoreLe32(b, kChannelMode, r.channel_mode);
  StoreLe32(b, kFileTime, r.file_time);
}

void DecodeCommon(std::span<const uint8_t> b, SongRecord& r) {
  std::memcpy(r.tag_block, &b[0], kTagBlockSize);
  std::memcpy(r.source_path, &b[kSourcePath], kPathSize);
  r.source_path[kPathSize - 1] = '\0';
  r.file_size = LoadLe32(b, kFileSize);
  r.data_size = LoadLe32(b, kDataSize);
  r.audio_offset = LoadLe32(b, kAudioOffset);
  r.play_time_ms = LoadLe32(b, kPlayTime);
  r.bit_rate = LoadLe32(b, kBitRate);
  r.sample_rate_index = LoadLe32(b, kSampleRateIndex);
  r.channel_mode = LoadLe32(b, kChannelMode);
  r.file_time = LoadLe32(b, kFileTime);
}

// The flag takes one byte and the path the 267 after it, 268 in all. The offset is a parameter
// because the two forms put the selection at 460 and at 420.
void EncodeCharacter(const CharacterSelection& c, std::span<uint8_t> b, size_t at) {
  b[at] = c.chosen;
  std::memcpy(&b[at + 1], c.path, sizeof c.path);
}

void DecodeCharacter(std::span<const uint8_t> b, size_t at, CharacterSelection& c) {
  c.chosen = b[at];
  std::memcpy(c.path, &b[at + 1], sizeof c.path);
  c.path[sizeof c.path - 1] = '\0';
}

}  // namespace

std::array<uint8_t, kSongRecordSize> EncodeSongRecord(const SongRecord& record) {
  std::array<uint8_t, kSongRecordSize> b{};
  EncodeCommon(record, b);
  StoreLe32(b, kLowSampling, record.low_sampling);
  StoreLe32(b, kSubstituteHeaderLength, record.substitute_header_length);
  std::memcpy(&b[kSubstituteHeader], record.substitute_header, kSubstituteHeaderSize);
  EncodeCharacter(record.character, b, kCharacter);
  StoreLe32(b, kLink, record.allocation_link);
  return b;
}

SongRecord DecodeSongRecord(std::span<const uint8_t, kSongRecordSize> bytes) {
  SongRecord r{};
  DecodeCommon(bytes, r);
  r.low_sampling = LoadLe32(bytes, kLowSampling);
  r.substitute_header_length = LoadLe32(bytes, kSubstituteHeaderLength);
  std::memcpy(r.substitute_header, &bytes[kSubstituteHeader], kSubstituteHeaderSize);
  DecodeCharacter(bytes, kCharacter, r.character);
  r.allocation_link = LoadLe32(bytes, kLink);
  return r;
}

SongRecord DecodeOlderSongRecord(std::span<const uint8_t, kOlderSongRecordSize> bytes) {
  SongRecord r{};  // low-sampling flag and substitute header stay 0
  DecodeCommon(bytes, r);
  DecodeCharacter(bytes, kOlderCharacterOffset, r.character);
  r.allocation_link = LoadLe32(bytes, kOlderLinkOffset);
  return r;
}

std::array<uint8_t, kOlderSongRecordSize> EncodeOlderSongRecord(const SongRecord& record) {
  std::array<uint8_t, kOlderSongRecordSize> b{};
  EncodeCommon(record, b);
  EncodeCharacter(record.character, b, kOlderCharacterOffset);
  StoreLe32(b, kOlderLinkOffset, record.allocation_link);
  return b;
}

uint32_t SubstituteHeaderBytes(const SongRecord& record) {
  if (record.low_sampling == 0) return 0;
  // The stored length comes straight from the record's bytes and may exceed 32; callers copy this
  // many bytes out of a 32-byte array.
  return std::min<uint32_t>(record.substitute_header_length, kSubstituteHeaderSize);
}

uint32_t SongFileBytes(const SongRecord& record) {
  // The comparison comes first because the subtraction is unsigned: offset 200 in a 100-byte file
  // would otherwise give almost 2^32 bytes.
  return record.file_size > record.audio_offset ? record.file_size - record.audio_offset : 0;
}

uint32_t SongLength(const SongRecord& record) {
  // A file near 4 GiB plus up to 32 header bytes can pass 2^32, so the sum is 64-bit and then
  // capped.
  const uint64_t length = uint64_t{SongFileBytes(record)} + SubstituteHeaderBytes(record);
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(std::min(length, kMax));
}

uint32_t SongBlockLength(const SongRecord& record) {
  // For example 1,000,004 + 511 = 1,000,515, which holds 1954 whole units of 512, giving
  // 1,000,448. A length of 0 stays 0. Lengths above 0xFFFFFE00 round up to 2^32 and are capped,
  // the one result that is not a multiple of 512.
  const uint64_t block = (uint64_t{SongLength(record)} + 511) / 512 * 512;
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(std::min(block, kMax));
}

}  // namespace cardlib
