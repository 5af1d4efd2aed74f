#include "cardlib/store/memory_card.hpp"

#include <algorithm>

namespace cardlib {

MemoryCard::MemoryCard(uint32_t size, uint8_t fill) : bytes_(size, fill) {}

bool MemoryCard::InCard(uint32_t address, size_t length) const {
  return address <= bytes_.size() && length <= bytes_.size() - address;
}

bool MemoryCard::ReadCardRange(uint32_t address, std::span<uint8_t> out) {
  if (fail_reads_ || !connected_ || !InCard(address, out.size())) return false;
  std::copy_n(bytes_.begin() + address, out.size(), out.begin());
  return true;
}

bool MemoryCard::WriteCardRange(uint32_t address, std::span<const uint8_t> data) {
  writes_.push_back({address, static_cast<uint32_t>(data.size())});
  if (fail_write_at_ > 0 && --fail_write_at_ == 0) return false;
  if (!connected_ || !InCard(address, data.size())) return false;
  std::copy(data.begin(), data.end(), bytes_.begin() + address);
  return true;
}

bool MemoryCard::ReadCID(std::span<uint8_t, kCidSize> cid) {
  if (fail_cid_) return false;
  std::copy(cid_.begin(), cid_.end(), cid.begin());
  return true;
}

uint32_t MemoryCard::ReadCardCapacity() {
  return reported_capacity_ ? *reported_capacity_ : static_cast<uint32_t>(bytes_.size());
}

bool MemoryCard::Connect() {
  ++connects_;
  connected_ = connect_answer_;
  return connected_;
}

bool MemoryCard::Disconnect() {
  ++disconnects_;
  connected_ = false;
  return true;
}

}  // namespace cardlib
