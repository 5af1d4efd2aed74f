#pragma once
// What the song store's card operations and the identity check reach outside the song buffer:
// the card, the files, the generator, and the record file's path from the last identity check.
#include <filesystem>
#include <functional>
#include <string>

#include "cardlib/records/file_port.hpp"
#include "cardlib/records/record_file.hpp"
#include "cardlib/store/card_port.hpp"
#include "cardlib/store/pseudo_random.hpp"

namespace cardlib {

struct CardSession {
  CardSession(CardPort& card_port, FilePort& file_port, PseudoRandom& generator)
      : card(card_port), files(file_port), random(generator) {}

  CardPort& card;
  FilePort& files;
  PseudoRandom& random;
  std::filesystem::path record_file = RecordFilePath();
  // Shows (true) and takes back (false) the wait cursor; nothing when unset.
  std::function<void(bool)> wait_cursor;
  // Why the last record file save failed, naming the file; empty after a save that succeeded.
  std::string last_save_error;
};

// The wait cursor for a scope.
class WaitCursor {
 public:
  explicit WaitCursor(const CardSession& session) : show_(session.wait_cursor) {
    if (show_) show_(true);
  }
  ~WaitCursor() {
    if (show_) show_(false);
  }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

 private:
  std::function<void(bool)> show_;
};

}  // namespace cardlib
