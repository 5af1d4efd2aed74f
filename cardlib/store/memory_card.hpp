#pragma once
// A card in memory for tests of everything above the card access layer: a byte vector with a
// CID, a capacity that may differ from the vector's size, a connection that a test decides,
// a log of the ranges written, and faults on request.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "cardlib/store/card_port.hpp"

namespace cardlib {

class MemoryCard final : public CardPort {
 public:
  struct Range {
    uint32_t address;
    uint32_t length;
    bool operator==(const Range&) const = default;
  };

  // A card of `size` bytes whose bytes all start as `fill`.
  explicit MemoryCard(uint32_t size, uint8_t fill = 0);

  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  void SetCid(const std::array<uint8_t, kCidSize>& cid) { cid_ = cid; }
  // What ReadCardCapacity reports (0: a CSD that cannot be read); the vector's size by default.
  void SetReportedCapacity(uint32_t capacity) { reported_capacity_ = capacity; }
  void SetConnected(bool connected) { connected_ = connected; }
  // What the connection dialog ends with the next times it runs.
  void SetConnectAnswer(bool ok) { connect_answer_ = ok; }
  // The k-th write from now (1 = the next) fails and leaves the card as it was.
  void FailWriteAt(int k) { fail_write_at_ = k; }
  void FailCidRead(bool fail) { fail_cid_ = fail; }
  void FailReads(bool fail) { fail_reads_ = fail; }

  const std::vector<Range>& writes() const { return writes_; }  // every write asked for, in order
  void ClearWrites() { writes_.clear(); }
  int connects() const { return connects_; }
  int disconnects() const { return disconnects_; }

  bool ReadCardRange(uint32_t address, std::span<uint8_t> out) override;
  bool WriteCardRange(uint32_t address, std::span<const uint8_t> data) override;
  bool ReadCID(std::span<uint8_t, kCidSize> cid) override;
  uint32_t ReadCardCapacity() override;
  bool IsConnected() const override { return connected_; }
  bool Connect() override;
  bool Disconnect() override;

 private:
  bool InCard(uint32_t address, size_t length) const;

  std::vector<uint8_t> bytes_;
  std::array<uint8_t, kCidSize> cid_{};
  std::optional<uint32_t> reported_capacity_;
  bool connected_ = true;
  bool connect_answer_ = true;
  int fail_write_at_ = 0;
  bool fail_cid_ = false;
  bool fail_reads_ = false;
  std::vector<Range> writes_;
  int connects_ = 0;
  int disconnects_ = 0;
};

}  // namespace cardlib
