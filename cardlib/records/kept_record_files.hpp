#pragma once
// One record file per card, for a PC used with more than one watch: "kavrodat0.id" stays the file
// of the card last used, and beside it every other card's file is kept under its CID
// ("kavrodat0-<CID in hex>.id"). A card that comes back finds its own file there, so the identity
// check passes without asking to initialise it. Each step replaces one whole file, so a switch
// stopped at any point leaves every card's latest file in one of the two places.
#include <filesystem>
#include <string>

#include "cardlib/layout/card_layout.hpp"
#include "cardlib/records/file_port.hpp"
#include "cardlib/records/record_file.hpp"

namespace cardlib {

// The kept file of card `cid`, beside `record_file`.
std::filesystem::path KeptRecordFilePath(const std::filesystem::path& record_file, const CardId& cid);

// Before `record_file` is given the file of card `cid`: when it holds another card's file, that
// file is kept under its own card's name. False (with `error` naming the file) only when a file
// of another card is there and could not be kept; then it must not be replaced.
bool KeepOtherCardsRecordFile(FilePort& files, const std::filesystem::path& record_file, const CardId& cid,
                              std::string& error);

// When the kept file of card `cid` describes the card (its CID and `generation_id`), makes it the
// record file, keeping the one there first. True when `record_file` now holds it.
bool TakeKeptRecordFile(FilePort& files, const std::filesystem::path& record_file, const CardId& cid,
                        const GenerationId& generation_id, std::string& error);

}  // namespace cardlib
