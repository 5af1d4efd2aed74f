/*
 * Fetches a song's start address from the song buffer and draws a progress bar, which is redrawn
 * only when the whole percentage changes and erased when it finishes.
 */
#include "cli/commands/card_reads.hpp"

#include <cstring>

#include "platform/terminal.hpp"

namespace cli {

uint32_t SongStart(const ZolSongBuffer* songs, uint32_t k) {
  uint32_t start = 0;
  // k counts from 0, so k = 2 copies bytes 52 to 55; memcpy needs no alignment.
  std::memcpy(&start, ZOL_SONG_BUFFER_HEAD(songs)->record_file_header + 44 + 4 * k, 4);
  return start;
}

ProgressLine::ProgressLine(std::ostream& err, std::string label)
    : err_(err), label_(std::move(label)), terminal_(platform::StandardErrorIsTerminal()) {}

// Leaving early, by return or exception, erases the bar without claiming "done".
ProgressLine::~ProgressLine() {
  if (!finished_) Finish(false);
}

void ProgressLine::Show(uint64_t done, uint64_t total) {
  if (!terminal_) return;
  const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
  if (percent == last_percent_) return;
  last_percent_ = percent;
  constexpr int kWidth = 30;
  const int filled = percent * kWidth / 100;
  err_ << "\r" << label_ << " [" << std::string(static_cast<size_t>(filled), '#')
       << std::string(static_cast<size_t>(kWidth - filled), '.') << "] " << percent << "%" << std::flush;
}

void ProgressLine::Finish(bool ok) {
  finished_ = true;
  if (terminal_) err_ << "\r\033[K";
  if (!ok) return;
  err_ << label_ << " done\n";
}

}  // namespace cli
