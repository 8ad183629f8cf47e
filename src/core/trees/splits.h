// The support of a tree's splits in other trees over the same leaves: the
// other trees' leaves numbered by the reference's labels (LeafIndex), and
// the reference's splits counted in each of them (SplitCounter).
#ifndef TCLVIMBRAE_SPLITS_H
#define TCLVIMBRAE_SPLITS_H

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/trees/tree.h"

namespace tclvimbrae {

// How the leaves of a tree match a reference's leaf labels.
struct LeafMatch {
  enum Kind { kOk, kUnknown, kMissing } kind;
  std::string_view name;  // the unknown label, or the missing one
};

// The reference's leaf labels, to number other trees' leaves by.
class LeafIndex {
 public:
  // names: the reference's leaf labels, no two equal (kept by reference).
  LeafIndex(std::span<const std::pmr::string> names, std::pmr::memory_resource* mr);
  // Renumbers the leaves of tree, labelled names in the tree's own
  // numbering, to the reference's. kUnknown: a label the reference lacks;
  // kMissing: a reference label the tree lacks (the tree's leaf numbers are
  // then in part renumbered).
  LeafMatch Number(Tree& tree, std::span<const std::pmr::string> names) const;

 private:
  std::pmr::vector<std::pair<std::string_view, std::size_t>> sorted_;
  std::size_t size_;
};

// Split support. A split of a tree is the pair of leaf sets that removing
// an internal branch separates (both sides at least two leaves).
class SplitCounter {
 public:
  // reference: the tree whose splits are counted (at least one leaf).
  SplitCounter(const Tree& reference, std::pmr::memory_resource* mr);

  // Counts every split of tree (over the same leaves as the reference,
  // numbered the same way) that is a split of the reference, once.
  void Count(const Tree& tree);

  // The number of counted trees that have the split above node v of the
  // reference, or -1 when that branch is no split (v is the root, a leaf,
  // or its branch has fewer than two leaves on a side).
  std::int64_t Support(std::int32_t v) const noexcept;

  std::size_t trees() const noexcept { return trees_; }

  // Working storage for Matches, one per thread that asks.
  struct Scratch {
    explicit Scratch(std::pmr::memory_resource* mr) : bits(mr), sizes(mr) {}
    std::pmr::vector<std::uint64_t> bits;
    std::pmr::vector<std::size_t> sizes;
  };
  // The reference's splits (as SplitOf numbers) that tree has, each once, in
  // increasing order, into ids. Changes nothing in the counter, so threads
  // may ask at once, each with its own scratch.
  void Matches(const Tree& tree, Scratch& scratch, std::pmr::vector<std::uint32_t>& ids) const;
  // Counts one tree whose splits are ids (as Matches gives them): Count of
  // that tree.
  void Add(std::span<const std::uint32_t> ids) noexcept;

  // The split above node v as a number, the same for the two branches of
  // one split (at a root of two children), or -1 as for Support.
  std::int64_t SplitOf(std::int32_t v) const noexcept { return node_split_[v]; }
  std::size_t splits() const noexcept { return counts_.size(); }

  // The leaves on the smaller side of the split above node v (Support(v)
  // >= 0), in increasing order; of two sides of the same size, the one
  // without leaf 0.
  void SmallerSide(std::int32_t v, std::pmr::vector<std::size_t>& leaves) const;

 private:
  // The splits of tree, one per node: into bits, words_ words a node, the
  // node's side of its split that lacks leaf 0 (so that the two sides of
  // one split compare equal), and into sizes the number of leaves on it.
  void Splits(const Tree& tree, std::pmr::vector<std::uint64_t>& bits,
              std::pmr::vector<std::size_t>& sizes) const;
  std::int64_t Find(const std::uint64_t* split) const noexcept;

  std::size_t leaves_;
  std::size_t words_;
  std::pmr::vector<std::uint64_t> ref_bits_;   // one split per id
  std::pmr::vector<std::int64_t> node_split_;  // reference node -> id or -1
  std::pmr::vector<std::int64_t> table_;       // open addressing: id or -1
  std::pmr::vector<std::int64_t> counts_;      // by id
  std::pmr::vector<std::int64_t> stamp_;       // by id: last tree counted
  std::pmr::vector<std::uint64_t> work_bits_;
  std::pmr::vector<std::size_t> work_sizes_;
  std::size_t trees_ = 0;
};

// The support of each split of reference as a label of the node below its
// branch, for WriteNewick: labels[v] (one per node of reference) is the
// share of counter's trees that have the split, in percent (an integer when
// it is one, else with one decimal; 0 when no tree was counted), or with
// `counts` the number of trees; empty for a node whose branch is no split.
// The labels of ::tclvimbrae::supports and ::tclvimbrae::bootstrap.
void SupportLabels(const Tree& reference, const SplitCounter& counter, bool counts,
                   std::pmr::vector<std::pmr::string>& labels);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_SPLITS_H
