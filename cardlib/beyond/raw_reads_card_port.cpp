#include "cardlib/beyond/raw_reads_card_port.hpp"

#include "dock/interface/records.hpp"
#include "platform/clock.hpp"

namespace cardlib {
namespace {

constexpr int kStatusPolls = 10;
constexpr uint32_t kPollWaitMs = 300;

}  // namespace

bool RawReadsCardPort::ReadCardRange(uint32_t address, std::span<uint8_t> out) {
  const auto length = static_cast<uint32_t>(out.size());
  if (!SetReadCondition(address, length)) return false;
  uint32_t read = 0;
  if (!ReadSingleBlock(out.data(), length, &read) || read != length) return false;
  for (int poll = 1; poll <= kStatusPolls; ++poll) {
    uint32_t status = 0;
    if (GetWatchStatus(&status)) {
      const auto present = static_cast<uint8_t>(status & 0xFF), state = static_cast<uint8_t>((status >> 8) & 0xFF),
                 flags = static_cast<uint8_t>((status >> 16) & 0xFF);
      if (present == 0 || (flags & dock::CARD_ERROR) != 0) return false;
      if (state == dock::CARD_STATE_READY) return true;
    }
    if (poll < kStatusPolls) platform::Sleep(kPollWaitMs);
  }
  return false;
}

}  // namespace cardlib
