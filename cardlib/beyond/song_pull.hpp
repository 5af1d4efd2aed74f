#pragma once
// Songs read back from the card into MP3 files: a song block holds the file's bytes from its
// audio offset to its end, after the substitute header of a low-sampling song, so the file is the
// block without that header, cut at the song's length.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cardlib/layout/song_record.hpp"
#include "cardlib/store/card_port.hpp"

namespace cardlib {

// Told the bytes read so far and the song's length; false stops the read.
using PullProgress = std::function<bool(uint64_t done, uint64_t total)>;

inline constexpr uint32_t kPullChunkSize = 64 * 1024;  // a multiple of the block alignment

// The song's file bytes from its audio offset on; nothing when the card cannot be read, the
// progress said stop, or the record puts the song outside what a card can hold.
std::optional<std::vector<uint8_t>> PullSong(CardPort& card, uint32_t start, const SongRecord& record,
                                             const PullProgress& progress = {});

// The name a pulled song's file gets (Latin-1, as the record holds it): the last part of its
// source path, else "artist - title.mp3", else "song N.mp3" with N = number. Characters a file
// name cannot hold become '_'.
std::string PulledFileName(const SongRecord& record, uint32_t number);

}  // namespace cardlib
