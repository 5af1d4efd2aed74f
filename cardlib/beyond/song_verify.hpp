#pragma once
// Reading back what an update wrote: a song's block against the file it came from, and the
// directory against the songs it should list.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cardlib/layout/card_layout.hpp"
#include "cardlib/layout/song_record.hpp"
#include "cardlib/store/card_port.hpp"

namespace cardlib {

enum class VerifyOutcome { Same, Differs, CardUnreadable, FileShort };

struct SongVerification {
  VerifyOutcome outcome = VerifyOutcome::Same;
  uint32_t first_difference = 0;  // offset in the song's block, when it differs
};

// The song's `length` bytes on the card against what the download sends for it: the substitute
// header, then `file` from the audio offset. Filler is not compared.
SongVerification VerifySong(CardPort& card, uint32_t start, const SongRecord& record, std::span<const uint8_t> file);

// One song the directory should list, in its order.
struct ListedSong {
  SongRecord record;
  uint32_t start = 0;
};

struct DirectoryVerification {
  bool readable = true;
  bool header_same = true;            // tag, generation ID and both counts
  std::vector<uint32_t> entries_differ;  // index entries that are not what the songs make
  bool same() const { return readable && header_same && entries_differ.empty(); }
};

DirectoryVerification VerifyDirectory(CardPort& card, const GenerationId& generation_id,
                                      std::span<const ListedSong> songs);

}  // namespace cardlib
