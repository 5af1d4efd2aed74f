#pragma once
// What pull, adopt and the read-back after an update share: the card read through the library's
// raw exports as the card library's own card port, a song's start from the song buffer's record
// file header, and a progress line on the terminal.
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "cardlib/beyond/raw_reads_card_port.hpp"
#include "zolcard/zolcard.h"

namespace cli {

// The card read through this process's exports of the library. It writes nothing.
class ExportsCardPort final : public cardlib::RawReadsCardPort {
 public:
  explicit ExportsCardPort(ZolInterfaceRecord* record) : record_(record) {}
  bool Connect() override { return ConnectInterface(record_) != 0; }
  bool Disconnect() override { return DisconnectInterface(record_) != 0; }

 private:
  bool SetReadCondition(uint32_t address, uint32_t length) override {
    return ExSetReadCondition(record_, address, length) != 0;
  }
  bool ReadSingleBlock(uint8_t* out, uint32_t length, uint32_t* read) override {
    return ExReadSingleBlock(record_, out, length, read) != 0;
  }
  bool GetWatchStatus(uint32_t* status) override { return ExGetWatchStatus(record_, status) != 0; }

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
