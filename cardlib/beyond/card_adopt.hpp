#pragma once
// Adopting a card whose record file is missing, of another card or out of date: a record file
// rebuilt from the card's own directory, so its songs are kept instead of initialising the card.
// Each record is filled as an analysis of the song's first bytes would fill it; what only the
// original file could tell (source path, ID3v2 tag, file time) stays empty.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cardlib/layout/card_directory.hpp"
#include "cardlib/records/record_file.hpp"
#include "cardlib/store/card_session.hpp"
#include "cardlib/store/song_buffer.hpp"

namespace cardlib {

// The frame header fields an adopted record keeps.
struct FrameFields {
  uint32_t version = 0;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
  uint32_t bit_rate = 0;  // kbit/s
  uint32_t bit_rate_index = 0;
  uint32_t sampling_index = 0;
  uint32_t mode = 0;
};
// A Layer III frame header at `bytes`; nothing when the four bytes are not one.
std::optional<FrameFields> DecodeLayer3Header(std::span<const uint8_t, 4> bytes);
// The MPEG-1 header the song manager sends before an MPEG-2 or MPEG-2.5 song's data.
std::array<uint8_t, 4> SubstituteHeaderFor(std::span<const uint8_t, 4> header, const FrameFields& fields);

inline constexpr size_t kAdoptHeadBytes = 8;  // a substitute header and the frame header after it

// One song's own bytes as the card holds them: its first bytes and its last 128 (a trailing ID3
// version 1 tag), both cut to the song's length.
struct SongBytes {
  std::vector<uint8_t> head;
  std::vector<uint8_t> tail;
};

struct Adoption {
  std::string problem;  // why the directory does not hold together; empty when it does
  RecordFileHeader header;
  std::vector<SongRecord> songs;
  std::vector<AnimationEntry> animation;
};

// The record file's contents from a card's directory (its first 0x4200 bytes), its capacity and
// CID; `read_song` gives the bytes of song k. Refused (problem set) when the card is not
// initialised, its two counts differ or exceed 64, or a song is empty, unaligned, outside the
// song data area or overlapping another.
Adoption PlanAdoption(std::span<const uint8_t, kDirectorySize> directory, uint32_t capacity, const CardId& cid,
                      const std::function<std::optional<SongBytes>(uint32_t k, const SongIndexEntry&)>& read_song);

enum class AdoptResult {
  Adopted,       // a new record file, the buffer loaded from it
  AlreadyKnown,  // the record file already describes the card; nothing changed
  Refused,       // `problem` says why; nothing changed
};

// After an identity check that would ask to initialise (messages 100 and 110) a card with a
// directory: saves a record file rebuilt from the card, its header in the buffer's header image
// (the buffer is left not loaded). The card is only read. False with `problem` when the directory
// does not hold together or the file cannot be saved; nothing is changed then.
bool RebuildRecordFileFromCard(CardSession& session, SongBuffer& b, std::string& problem);

// Connects when needed, checks the card's identity, and when the check would ask to initialise
// (messages 100 and 110) on a card with a directory, saves a record file rebuilt from the card
// and loads the buffer from it. The card is only read.
AdoptResult AdoptCard(CardSession& session, SongBuffer& b, std::string& problem);

}  // namespace cardlib
