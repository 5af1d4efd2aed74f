#include "dock/interface/records.hpp"

#include "platform/byte_order.hpp"

namespace dock {
using zolaria::LoadLe32;
using zolaria::StoreLe32;

std::array<uint8_t, TransferCondition::kSize> TransferCondition::Encode() const {
  std::array<uint8_t, kSize> b{};
  StoreLe32(b, 0, reserved);
  StoreLe32(b, 4, start);
  StoreLe32(b, 8, end);
  StoreLe32(b, 12, length);
  return b;
}

std::optional<TransferCondition> TransferCondition::Decode(std::span<const uint8_t> b) {
  if (b.size() < kSize) return std::nullopt;
  return TransferCondition{LoadLe32(b, 0), LoadLe32(b, 4), LoadLe32(b, 8), LoadLe32(b, 12)};
}

uint32_t WatchStatus::value() const { return LoadLe32(Encode(), 0); }

std::optional<WatchStatus> WatchStatus::Decode(std::span<const uint8_t> b) {
  if (b.size() < kSize) return std::nullopt;
  return WatchStatus{b[0], b[1], b[2], b[3]};
}

std::optional<InterfaceEntry> InterfaceEntry::Decode(std::span<const uint8_t> b) {
  if (b.size() < kSize) return std::nullopt;
  return InterfaceEntry{b[0], b[1], b[2], b[3]};
}

std::array<uint8_t, DockEventSet::kSize> DockEventSet::Encode() const {
  std::array<uint8_t, kSize> b{};
  for (size_t i = 0; i < events.size(); ++i) StoreLe32(b, 4 * i, events[i]);
  return b;
}

std::optional<DockEventSet> DockEventSet::Decode(std::span<const uint8_t> b) {
  if (b.size() < kSize) return std::nullopt;
  DockEventSet set;
  for (size_t i = 0; i < set.events.size(); ++i) set.events[i] = LoadLe32(b, 4 * i);
  return set;
}

}  // namespace dock
