#pragma once
// Reading back what is on the card: through the library's raw exports, each song's block against
// its source file and the directory against the song list; and what the library itself read back
// while it updated the card.
#include <cstdint>
#include <vector>

#include "cli/watch_session.hpp"

namespace cli {

// Compares songs `indexes` (all on the card) with their source files and then the directory with
// the list; says what differs on the error stream. It only reads: nothing is taken back. True
// when everything read back as it should.
bool VerifyWrites(WatchSession& watch, const std::vector<uint32_t>& indexes);

// Says what the library read back during the update just made under ZolVerifyNextUpdate: each
// song whose bytes differed from those sent, by number, title and file (it stays pending and
// is not on the watch), and each directory area that differed. Then, when the update `updated`
// the watch or a directory area differed, "verified N of M songs ..." for the songs `written`
// (those pending before the update). True when nothing differed.
bool ReportUpdateReadBack(WatchSession& watch, const std::vector<uint32_t>& written, bool updated);

}  // namespace cli
