#pragma once
// Reading back what an update wrote, through the library's raw exports: each song's block
// against its source file, then the directory against the song list.
#include <cstdint>
#include <vector>

#include "cli/watch_session.hpp"

namespace cli {

// Compares songs `indexes` (all on the card) with their source files and then the directory with
// the list; says what differs on the error stream. With `take_back`, songs whose bytes differ
// are taken off the card's list (the directory written without them) and left pending. True when
// everything read back as written.
bool VerifyWrites(WatchSession& watch, const std::vector<uint32_t>& indexes, bool take_back);

}  // namespace cli
