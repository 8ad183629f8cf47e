// Split support: other trees' leaves numbered by the reference's names, the
// reference's splits hashed as bit sets and found in other trees, and the
// counts written as labels (counts or percentages).
#include "core/trees/splits.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace tclvimbrae {
namespace {

// Mixes the bits of a key into a hash (the splitmix64 finaliser).
std::uint64_t Mix(std::uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The hash of a split of `words` words.
std::uint64_t Hash(const std::uint64_t* split, std::size_t words) noexcept {
  std::uint64_t h = 0;
  // The running hash goes through Mix before the next word joins it, so a word's position counts
  // as well as its value.
  for (std::size_t w = 0; w < words; ++w) h = Mix(h ^ split[w]);
  return h;
}

}  // namespace

// Pairs each name with its index and sorts by name, the order that the binary search in Number
// relies on. The pairs hold views of the caller's strings, so those must outlive the index.
LeafIndex::LeafIndex(std::span<const std::pmr::string> names, std::pmr::memory_resource* mr)
    : sorted_(mr), size_(names.size()) {
  sorted_.reserve(names.size());
  for (std::size_t k = 0; k < names.size(); ++k) sorted_.emplace_back(names[k], k);
  std::sort(sorted_.begin(), sorted_.end());
}

// Looks up each leaf's name by binary search and overwrites its number in place, marking the
// reference leaf as seen. The name returned with kUnknown points into names, the one with kMissing
// into the reference's labels.
LeafMatch LeafIndex::Number(Tree& tree, std::span<const std::pmr::string> names) const {
  std::pmr::vector<bool> seen(size_, false, sorted_.get_allocator());
  for (Tree::Node& node : tree.nodes) {
    if (node.leaf < 0) continue;
    const std::string_view name = names[static_cast<std::size_t>(node.leaf)];
    const auto it = std::lower_bound(sorted_.begin(), sorted_.end(), name,
                                     [](const std::pair<std::string_view, std::size_t>& e,
                                        std::string_view key) { return e.first < key; });
    // lower_bound yields the first entry not below the name, which may be a different one: "b"
    // sought among "a" and "c" lands on "c".
    if (it == sorted_.end() || it->first != name) return {LeafMatch::kUnknown, name};
    node.leaf = static_cast<std::int32_t>(it->second);
    seen[it->second] = true;
  }
  for (const auto& entry : sorted_) {
    if (!seen[entry.second]) return {LeafMatch::kMissing, entry.first};
  }
  return {LeafMatch::kOk, {}};
}

SplitCounter::SplitCounter(const Tree& reference, std::pmr::memory_resource* mr)
    : leaves_(reference.leaves),
      words_((reference.leaves + 63) / 64),
      ref_bits_(mr),
      node_split_(reference.nodes.size(), -1, mr),
      table_(mr),
      counts_(mr),
      stamp_(mr),
      work_bits_(mr),
      work_sizes_(mr) {
  Splits(reference, work_bits_, work_sizes_);
  // A power of two lets a mask stand in for the modulo, and at least two slots per node keep the
  // table no more than half full, so a probe in Find reaches an empty slot. 20 nodes give 64
  // slots.
  std::size_t slots = 16;
  while (slots < 2 * reference.nodes.size()) slots *= 2;
  table_.assign(slots, -1);
  for (std::size_t v = 0; v < reference.nodes.size(); ++v) {
    const std::size_t size = work_sizes_[v];
    if (size < 2 || leaves_ - size < 2 || static_cast<std::int32_t>(v) == reference.root ||
        reference.nodes[v].leaf >= 0) {
      continue;
    }
    const std::uint64_t* split = work_bits_.data() + v * words_;
    // At a root of two children both branches are one split, so the second finds the first's id
    // and shares it.
    std::int64_t id = Find(split);
    if (id < 0) {
      id = static_cast<std::int64_t>(counts_.size());
      ref_bits_.insert(ref_bits_.end(), split, split + words_);
      counts_.push_back(0);
      stamp_.push_back(-1);
      std::size_t slot = Hash(split, words_) & (table_.size() - 1);
      while (table_[slot] >= 0) slot = (slot + 1) & (table_.size() - 1);
      table_[slot] = id;
    }
    node_split_[v] = id;
  }
}

// Probes linearly from the hash's slot up to the first empty one. The full bit sets are compared,
// so two splits with the same hash are not confused.
std::int64_t SplitCounter::Find(const std::uint64_t* split) const noexcept {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t slot = Hash(split, words_) & mask;; slot = (slot + 1) & mask) {
    const std::int64_t id = table_[slot];
    if (id < 0) return -1;
    if (std::memcmp(ref_bits_.data() + static_cast<std::size_t>(id) * words_, split,
                    words_ * sizeof(std::uint64_t)) == 0) {
      return id;
    }
  }
}

void SplitCounter::Splits(const Tree& tree, std::pmr::vector<std::uint64_t>& bits,
                          std::pmr::vector<std::size_t>& sizes) const {
  // Taken from the allocator of bits, so a call from Matches allocates from its own scratch.
  std::pmr::vector<std::int32_t> order(bits.get_allocator());
  PostOrder(tree, order);
  bits.assign(tree.nodes.size() * words_, 0);
  sizes.assign(tree.nodes.size(), 0);
  // Children come first, so their sets are complete when they are merged into the parent's. Nodes
  // not reached from the root keep size 0, which callers skip as no split.
  for (const std::int32_t v : order) {
    const Tree::Node& node = tree.nodes[v];
    std::uint64_t* mine = bits.data() + static_cast<std::size_t>(v) * words_;
    if (node.leaf >= 0) {
      mine[node.leaf / 64] |= std::uint64_t{1} << (node.leaf % 64);
      sizes[v] = 1;
    }
    for (std::int32_t c = node.first_child; c >= 0; c = tree.nodes[c].next_sibling) {
      const std::uint64_t* child = bits.data() + static_cast<std::size_t>(c) * words_;
      for (std::size_t w = 0; w < words_; ++w) mine[w] |= child[w];
      sizes[v] += sizes[c];
    }
  }
  // Each node's side of its split without leaf 0 (so that the two sides of
  // one split compare equal).
  const std::size_t tail = leaves_ % 64;
  // With 5 leaves, the set {0, 1} is 00011 in binary; inverted and masked with 11111 it becomes
  // 11100, the set {2, 3, 4}, and its size 5 - 2 = 3. Without the mask, the unused high bits would
  // be set and equal splits would hash and compare as different. When the leaves fill the last
  // word, tail is 0 and no mask is needed.
  for (std::size_t v = 0; v < tree.nodes.size(); ++v) {
    std::uint64_t* mine = bits.data() + v * words_;
    if (words_ == 0 || (mine[0] & 1) == 0) continue;
    for (std::size_t w = 0; w < words_; ++w) mine[w] = ~mine[w];
    if (tail != 0) mine[words_ - 1] &= (std::uint64_t{1} << tail) - 1;
    sizes[v] = leaves_ - sizes[v];
  }
}

void SplitCounter::Count(const Tree& tree) {
  // The number of trees before this one is a stamp no earlier tree had, and never the initial -1.
  // It keeps a split found on both branches of a two-child root from counting twice.
  const auto stamp = static_cast<std::int64_t>(trees_);
  ++trees_;
  if (counts_.empty()) return;
  Splits(tree, work_bits_, work_sizes_);
  for (std::size_t v = 0; v < tree.nodes.size(); ++v) {
    const std::size_t size = work_sizes_[v];
    if (tree.nodes[v].leaf >= 0 || size < 2 || leaves_ - size < 2) continue;
    const std::int64_t id = Find(work_bits_.data() + v * words_);
    if (id < 0 || stamp_[id] == stamp) continue;
    stamp_[id] = stamp;
    ++counts_[id];
  }
}

void SplitCounter::Matches(const Tree& tree, Scratch& scratch,
                           std::pmr::vector<std::uint32_t>& ids) const {
  ids.clear();
  if (counts_.empty()) return;
  Splits(tree, scratch.bits, scratch.sizes);
  for (std::size_t v = 0; v < tree.nodes.size(); ++v) {
    const std::size_t size = scratch.sizes[v];
    if (tree.nodes[v].leaf >= 0 || size < 2 || leaves_ - size < 2) continue;
    const std::int64_t id = Find(scratch.bits.data() + v * words_);
    if (id >= 0) ids.push_back(static_cast<std::uint32_t>(id));
  }
  // (The two branches at a root of two children are one split.)
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Leaves the stamps alone, so ids must hold no duplicates. A tree without matches still raises
// trees_, the divisor of the percentages.
void SplitCounter::Add(std::span<const std::uint32_t> ids) noexcept {
  ++trees_;
  for (const std::uint32_t id : ids) ++counts_[id];
}

void SplitCounter::SmallerSide(std::int32_t v, std::pmr::vector<std::size_t>& leaves) const {
  leaves.clear();
  const std::size_t id = static_cast<std::size_t>(node_split_[v]);
  const std::uint64_t* split = ref_bits_.data() + id * words_;
  std::size_t size = 0;
  for (std::size_t w = 0; w < words_; ++w)
    size += static_cast<std::size_t>(std::popcount(split[w]));
  // The stored side lacks leaf 0. With 6 leaves and {2, 3, 4, 5} stored, 8 > 6 selects the other
  // side, {0, 1}; a side of 3 gives 6 > 6, false, and is kept.
  const bool other = 2 * size > leaves_;
  for (std::size_t k = 0; k < leaves_; ++k) {
    const bool in = (split[k / 64] >> (k % 64)) & 1;
    if (in != other) leaves.push_back(k);
  }
}

std::int64_t SplitCounter::Support(std::int32_t v) const noexcept {
  const std::int64_t id = node_split_[v];
  return id < 0 ? -1 : counts_[id];
}

void SupportLabels(const Tree& reference, const SplitCounter& counter, bool counts,
                   std::pmr::vector<std::pmr::string>& labels) {
  const auto count = static_cast<long long>(counter.trees());
  labels.assign(reference.nodes.size(), std::pmr::string(labels.get_allocator()));
  for (std::size_t v = 0; v < reference.nodes.size(); ++v) {
    const std::int64_t c = counter.Support(static_cast<std::int32_t>(v));
    if (c < 0) continue;
    char label[32];
    if (counts) {
      std::snprintf(label, sizeof label, "%lld", static_cast<long long>(c));
    } else if (count == 0 || (100 * c) % count == 0) {
      std::snprintf(label, sizeof label, "%lld",
                    count == 0 ? 0LL : static_cast<long long>(100 * c / count));
    } else {
      std::snprintf(label, sizeof label, "%.1f",
                    100.0 * static_cast<double>(c) / static_cast<double>(count));
    }
    labels[v] = label;
  }
}

}  // namespace tclvimbrae
