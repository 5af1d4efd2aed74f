#include "remover/key_tree_index.hpp"

#include <algorithm>

namespace remover {
namespace {

uint32_t LowestBit(uint32_t p) { return p & (~p + 1); }

}  // namespace

KeyTreeIndex::KeyTreeIndex(std::span<const uint32_t> children, std::span<const Run> runs,
                           std::span<const uint32_t> values)
    : runs_(runs.begin(), runs.end()) {
  const auto count = static_cast<uint32_t>(runs.size());
  begin_.assign(count, 0);
  end_.assign(count, 0);
  by_number_.assign(count, 0);
  // Depth first, children in their order; a node's subtree ends where the next number after its
  // last descendant begins, found when the walk comes back up.
  std::vector<std::pair<uint32_t, uint32_t>> stack;  // node, next child position
  uint32_t number = 0;
  if (count > 0) {
    stack.emplace_back(0, 0);
    begin_[0] = number;
    by_number_[number++] = 0;
  }
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next == runs_[node].count) {
      end_[node] = number;
      stack.pop_back();
      continue;
    }
    const uint32_t child = children[runs_[node].at + next++];
    begin_[child] = number;
    by_number_[number++] = child;
    stack.emplace_back(child, 0);
  }

  least_.assign(2 * size_t{count}, kNone);
  for (uint32_t n = 0; n < count; ++n) least_[count + begin_[n]] = values[n];
  for (size_t i = count; i-- > 1;) least_[i] = std::min(least_[2 * i], least_[2 * i + 1]);

  // Every child there: each Fenwick entry counts the lowest set bit of its position.
  present_.assign(children.size(), 0);
  for (const Run& run : runs_)
    for (uint32_t p = 1; p <= run.count; ++p) present_[run.at + p - 1] = LowestBit(p);
}

uint32_t KeyTreeIndex::Least(uint32_t node) const {
  const size_t count = runs_.size();
  uint32_t best = kNone;
  for (size_t l = begin_[node] + count, r = end_[node] + count; l < r; l >>= 1, r >>= 1) {
    if (l & 1) best = std::min(best, least_[l++]);
    if (r & 1) best = std::min(best, least_[--r]);
  }
  return best;
}

void KeyTreeIndex::SetValue(uint32_t node, uint32_t value) {
  size_t i = runs_.size() + begin_[node];
  least_[i] = value;
  for (i >>= 1; i >= 1; i >>= 1) least_[i] = std::min(least_[2 * i], least_[2 * i + 1]);
}

void KeyTreeIndex::RemoveChild(uint32_t node, uint32_t position) {
  const Run& run = runs_[node];
  for (uint32_t k = position + 1; k <= run.count; k += LowestBit(k)) --present_[run.at + k - 1];
}

uint32_t KeyTreeIndex::PresentChild(uint32_t node, size_t index) const {
  const Run& run = runs_[node];
  if (index >= run.count) return kNone;
  auto wanted = static_cast<uint32_t>(index) + 1;
  uint32_t pos = 0;
  uint32_t step = 1;
  while (step * 2 <= run.count) step *= 2;
  for (; step > 0; step >>= 1) {
    if (pos + step <= run.count && present_[run.at + pos + step - 1] < wanted) {
      pos += step;
      wanted -= present_[run.at + pos - 1];
    }
  }
  return pos < run.count ? pos : kNone;
}

}  // namespace remover
