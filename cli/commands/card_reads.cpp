#include "cli/commands/card_reads.hpp"

#include <cstring>

#include "dock/interface/records.hpp"
#include "platform/clock.hpp"
#include "platform/terminal.hpp"

namespace cli {
namespace {

constexpr int kStatusPolls = 10;
constexpr uint32_t kPollWaitMs = 300;

}  // namespace

bool ExportsCardPort::ReadCardRange(uint32_t address, std::span<uint8_t> out) {
  const auto length = static_cast<uint32_t>(out.size());
  if (ExSetReadCondition(record_, address, length) == 0) return false;
  uint32_t read = 0;
  if (ExReadSingleBlock(record_, out.data(), length, &read) == 0 || read != length) return false;
  for (int poll = 1; poll <= kStatusPolls; ++poll) {
    uint32_t status = 0;
    if (ExGetWatchStatus(record_, &status) != 0) {
      const auto present = static_cast<uint8_t>(status & 0xFF), state = static_cast<uint8_t>((status >> 8) & 0xFF),
                 flags = static_cast<uint8_t>((status >> 16) & 0xFF);
      if (present == 0 || (flags & dock::CARD_ERROR) != 0) return false;
      if (state == dock::CARD_STATE_READY) return true;
    }
    if (poll < kStatusPolls) platform::Sleep(kPollWaitMs);
  }
  return false;
}

uint32_t SongStart(const ZolSongBuffer* songs, uint32_t k) {
  uint32_t start = 0;
  std::memcpy(&start, ZOL_SONG_BUFFER_HEAD(songs)->record_file_header + 44 + 4 * k, 4);
  return start;
}

ProgressLine::ProgressLine(std::ostream& err, std::string label)
    : err_(err), label_(std::move(label)), terminal_(platform::StandardErrorIsTerminal()) {}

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
