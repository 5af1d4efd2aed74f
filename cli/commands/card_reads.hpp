#pragma once
// What pull, adopt and the read-back after an update share: the card read through the library's
// raw exports as the card library's own card port, a song's start from the song buffer's record
// file header, and a progress line on the terminal.
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "cardlib/store/card_port.hpp"
#include "zolcard/zolcard.h"

namespace cli {

// Reads ranges with ExSetReadCondition and ExReadSingleBlock, then polls ExGetWatchStatus until
// the card is ready, as the library does for its own ranges. It writes nothing.
class ExportsCardPort final : public cardlib::CardPort {
 public:
  explicit ExportsCardPort(ZolInterfaceRecord* record) : record_(record) {}
  bool ReadCardRange(uint32_t address, std::span<uint8_t> out) override;
  bool WriteCardRange(uint32_t, std::span<const uint8_t>) override { return false; }
  bool ReadCID(std::span<uint8_t, cardlib::kCidSize>) override { return false; }
  uint32_t ReadCardCapacity() override { return 0; }
  bool IsConnected() const override { return true; }
  bool Connect() override { return ConnectInterface(record_) != 0; }
  bool Disconnect() override { return DisconnectInterface(record_) != 0; }

 private:
  ZolInterfaceRecord* record_;
};

// Song k's start address from the record file header image the song buffer begins with.
uint32_t SongStart(const ZolSongBuffer* songs, uint32_t k);

// "label [#####.....] 42%" redrawn in place on a terminal; elsewhere only the finished line.
class ProgressLine {
 public:
  ProgressLine(std::ostream& err, std::string label);
  ~ProgressLine();
  void Show(uint64_t done, uint64_t total);
  void Finish(bool ok);

 private:
  std::ostream& err_;
  std::string label_;
  bool terminal_;
  bool finished_ = false;
  int last_percent_ = -1;
};

}  // namespace cli
