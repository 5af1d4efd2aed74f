#pragma once
// The 732-byte song record: one song as the song manager fills it from an MP3 file and as the
// card library keeps it in its song table and record file. The struct's natural layout is the
// file layout (checked below), but records reach files only through Encode/Decode.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace cardlib {

inline constexpr size_t kSongRecordSize = 732;
inline constexpr size_t kOlderSongRecordSize = 692;  // record files of the older form
inline constexpr size_t kTagBlockSize = 128;
inline constexpr size_t kPathSize = 260;
inline constexpr size_t kCharacterSelectionSize = 268;
inline constexpr size_t kSubstituteHeaderSize = 32;

// Offsets of the ID3 version 1 fields inside the tag block.
inline constexpr size_t kTagTitle = 3, kTagArtist = 33, kTagAlbum = 63, kTagYear = 93, kTagComment = 97,
                        kTagGenre = 127;
inline constexpr size_t kTagTextSize = 30;

struct CharacterSelection {
  uint8_t chosen;      // 0 none, non-zero chosen
  char path[kCharacterSelectionSize - 1];  // NUL-terminated path of a ".chr" file
};
static_assert(sizeof(CharacterSelection) == kCharacterSelectionSize);

struct SongRecord {
  uint8_t tag_block[kTagBlockSize];  // the file's last 128 bytes: "TAG", title, artist, album, year, comment, genre
  char source_path[kPathSize];       // NUL-terminated full path of the MP3 file
  uint32_t file_size;
  uint32_t data_size;                // file size less the ID3v2 tag and a version 1 tag
  uint32_t audio_offset;             // first audio byte (length of a leading ID3v2 tag)
  uint32_t play_time_ms;
  uint32_t bit_rate;                 // kbit/s
  uint32_t sample_rate_index;        // 0-2
  uint32_t channel_mode;             // 0-3
  uint32_t file_time;                // last modification, seconds since 1970 UTC
  uint32_t low_sampling;             // non-zero for MPEG-2 and MPEG-2.5
  uint32_t substitute_header_length; // meaningful only when low_sampling is set
  uint8_t substitute_header[kSubstituteHeaderSize];
  CharacterSelection character;
  uint32_t allocation_link;          // the library's own; meaningless in records given to it
};
static_assert(sizeof(SongRecord) == kSongRecordSize);
static_assert(offsetof(SongRecord, source_path) == 128);
static_assert(offsetof(SongRecord, file_size) == 388);
static_assert(offsetof(SongRecord, audio_offset) == 396);
static_assert(offsetof(SongRecord, file_time) == 416);
static_assert(offsetof(SongRecord, low_sampling) == 420);
static_assert(offsetof(SongRecord, substitute_header) == 428);
static_assert(offsetof(SongRecord, character) == 460);
static_assert(offsetof(SongRecord, allocation_link) == 728);

// Field offsets of the older form; its bytes 0-419 are the song record's bytes 0-419.
inline constexpr size_t kOlderCharacterOffset = 420;
inline constexpr size_t kOlderLinkOffset = 688;

// Decoding ends both paths with a NUL in their last byte, so a damaged record never leads a
// reader past its buffer; every other byte is taken as it stands.
std::array<uint8_t, kSongRecordSize> EncodeSongRecord(const SongRecord& record);
SongRecord DecodeSongRecord(std::span<const uint8_t, kSongRecordSize> bytes);
// Takes over a record of the older form: no low-sampling fields, so the flag becomes 0 (and the
// substitute header fields 0); the character selection and link move to their current places.
SongRecord DecodeOlderSongRecord(std::span<const uint8_t, kOlderSongRecordSize> bytes);
// The older form of a record, as record files of that form hold it (low-sampling fields dropped).
std::array<uint8_t, kOlderSongRecordSize> EncodeOlderSongRecord(const SongRecord& record);

// Substitute header bytes sent before the audio data: the record's substitute header length when
// the low-sampling flag is set (never more than the 32 bytes the record holds), else 0.
uint32_t SubstituteHeaderBytes(const SongRecord& record);
// File bytes from the audio offset to the end (0 when a damaged record puts the offset past the end).
uint32_t SongFileBytes(const SongRecord& record);
// Bytes of the song on the card: file size - audio offset, plus the substitute header when the
// low-sampling flag is set.
uint32_t SongLength(const SongRecord& record);
// The song's block: its length rounded up to the next multiple of 512. A song too long for any
// card (its block would pass 2^32) gives 0xFFFFFFFF, which no free area can hold.
uint32_t SongBlockLength(const SongRecord& record);

}  // namespace cardlib
