#include "remover/key_tree_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

using remover::KeyTreeIndex;
constexpr uint32_t kNone = KeyTreeIndex::kNone;

// The tree as lists, and every question answered by walking them.
struct PlainTree {
  std::vector<std::vector<uint32_t>> children;
  std::vector<std::vector<bool>> present;
  std::vector<uint32_t> values;

  void Walk(uint32_t node, std::vector<uint32_t>& order) const {
    order.push_back(node);
    for (uint32_t child : children[node]) Walk(child, order);
  }
  uint32_t Least(uint32_t node) const {
    std::vector<uint32_t> below;
    Walk(node, below);
    uint32_t best = kNone;
    for (uint32_t n : below) best = std::min(best, values[n]);
    return best;
  }
  uint32_t PresentChild(uint32_t node, size_t index) const {
    for (uint32_t p = 0; p < present[node].size(); ++p)
      if (present[node][p] && index-- == 0) return p;
    return kNone;
  }
};

struct Built {
  std::vector<uint32_t> flat;
  std::vector<KeyTreeIndex::Run> runs;
};

Built Flatten(const PlainTree& tree) {
  Built b;
  for (const auto& list : tree.children) {
    b.runs.push_back({static_cast<uint32_t>(b.flat.size()), static_cast<uint32_t>(list.size())});
    b.flat.insert(b.flat.end(), list.begin(), list.end());
  }
  return b;
}

// A random tree whose children lie in no particular order, so the numbering must follow the runs.
PlainTree RandomTree(std::mt19937& random, uint32_t count) {
  PlainTree tree;
  tree.children.resize(count);
  std::vector<uint32_t> label(count);
  for (uint32_t n = 0; n < count; ++n) label[n] = n;
  std::shuffle(label.begin() + 1, label.end(), random);
  for (uint32_t n = 1; n < count; ++n) {
    const uint32_t parent = std::uniform_int_distribution<uint32_t>(0, n - 1)(random);
    tree.children[label[parent]].push_back(label[n]);
  }
  for (auto& list : tree.children) {
    std::shuffle(list.begin(), list.end(), random);
    tree.present.emplace_back(list.size(), true);
  }
  std::uniform_int_distribution<uint32_t> value(0, 4 * count);
  for (uint32_t n = 0; n < count; ++n) tree.values.push_back(value(random) % 3 == 0 ? kNone : value(random));
  return tree;
}

TEST(KeyTreeIndexTest, SubtreesAreRunsOfTheDepthFirstOrderOfTheChildren) {
  // 0 -> {2, 1}, 2 -> {3}: walked 0, 2, 3, 1.
  PlainTree tree{{{2, 1}, {}, {3}, {}}, {{true, true}, {}, {true}, {}}, {7, 5, kNone, 9}};
  const Built b = Flatten(tree);
  const KeyTreeIndex index(b.flat, b.runs, tree.values);
  const uint32_t expect_order[] = {0, 2, 3, 1};
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(index.NodeNumbered(k), expect_order[k]);
  EXPECT_EQ(index.Begin(2), 1u);
  EXPECT_EQ(index.End(2), 3u);
  EXPECT_EQ(index.Begin(1), 3u);
  EXPECT_EQ(index.End(1), 4u);
  EXPECT_EQ(index.End(0), 4u);
  EXPECT_EQ(index.Least(2), 9u);
  EXPECT_EQ(index.Least(0), 5u);
}

// Random changes and questions, each answer compared with a plain walk of the lists.
TEST(KeyTreeIndexTest, AnswersAsAPlainScanThroughRandomChanges) {
  struct Case {
    uint32_t seed, nodes, steps;
  };
  const Case cases[] = {{1, 1, 20}, {2, 2, 50}, {3, 7, 300}, {4, 64, 2000}, {5, 257, 3000}, {6, 1000, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "seed " << c.seed << ", " << c.nodes << " nodes");
    std::mt19937 random(c.seed);
    PlainTree tree = RandomTree(random, c.nodes);
    const Built b = Flatten(tree);
    KeyTreeIndex index(b.flat, b.runs, tree.values);

    std::vector<uint32_t> order;
    tree.Walk(0, order);
    for (uint32_t k = 0; k < c.nodes; ++k) ASSERT_EQ(index.NodeNumbered(k), order[k]);
    for (uint32_t n = 0; n < c.nodes; ++n) {
      std::vector<uint32_t> below;
      tree.Walk(n, below);
      ASSERT_EQ(index.End(n) - index.Begin(n), below.size());
      ASSERT_EQ(index.NodeNumbered(index.Begin(n)), n);
    }

    std::uniform_int_distribution<uint32_t> any_node(0, c.nodes - 1);
    for (uint32_t step = 0; step < c.steps; ++step) {
      const uint32_t node = any_node(random);
      switch (random() % 4) {
        case 0: {
          const uint32_t value = random() % 5 == 0 ? kNone : static_cast<uint32_t>(random() % (4 * c.nodes));
          tree.values[node] = value;
          index.SetValue(node, value);
          break;
        }
        case 1: {
          std::vector<uint32_t> there;
          for (uint32_t p = 0; p < tree.present[node].size(); ++p)
            if (tree.present[node][p]) there.push_back(p);
          if (there.empty()) break;
          const uint32_t position = there[random() % there.size()];
          tree.present[node][position] = false;
          index.RemoveChild(node, position);
          break;
        }
        case 2:
          ASSERT_EQ(index.Least(node), tree.Least(node)) << "node " << node << " at step " << step;
          break;
        default:
          for (size_t k = 0; k <= tree.children[node].size(); ++k)
            ASSERT_EQ(index.PresentChild(node, k), tree.PresentChild(node, k))
                << "node " << node << ", child " << k << " at step " << step;
      }
    }
  }
}

}  // namespace
