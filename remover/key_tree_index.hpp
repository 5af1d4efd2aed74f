#pragma once
// The index under a registry file's keys, apart from what the keys are: a tree given as each
// node's children (one run of a shared array per node), numbered depth first so that every
// subtree is one run of numbers (an Euler tour), with
//  - the least value at or below a node: a segment tree of minima over that numbering, where each
//    node holds a value of its own (the registry's: its first section) and kNone is none; and
//  - which of a node's children are still there, and the k-th of them: a Fenwick tree over each
//    node's run of children, all in one array.
// Building costs the node count; each change and each question the logarithm of it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace remover {

class KeyTreeIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // children[runs[n].at .. runs[n].at + runs[n].count) are node n's children in their order;
  // node 0 is the root and every other node is the child of exactly one. values[n] is node n's
  // own value. Every child is there at first.
  struct Run {
    uint32_t at = 0, count = 0;
  };
  KeyTreeIndex(std::span<const uint32_t> children, std::span<const Run> runs, std::span<const uint32_t> values);
  KeyTreeIndex() = default;

  // The node's subtree is the nodes numbered [Begin(node), End(node)).
  uint32_t Begin(uint32_t node) const { return begin_[node]; }
  uint32_t End(uint32_t node) const { return end_[node]; }
  uint32_t NodeNumbered(uint32_t number) const { return by_number_[number]; }

  // The least own value of the node and the nodes below it.
  uint32_t Least(uint32_t node) const;
  void SetValue(uint32_t node, uint32_t value);

  // Child `position` (of the node's run) is gone; once only.
  void RemoveChild(uint32_t node, uint32_t position);
  // The position of the node's `index`-th child still there, kNone past the last.
  uint32_t PresentChild(uint32_t node, size_t index) const;

 private:
  std::vector<Run> runs_;
  std::vector<uint32_t> begin_, end_, by_number_;
  std::vector<uint32_t> least_;    // minima; the leaves are least_[size + number]
  std::vector<uint32_t> present_;  // Fenwick trees, one over each run
};

}  // namespace remover
