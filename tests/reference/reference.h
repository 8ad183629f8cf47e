// The plain references that the tests and the benchmarks measure the
// library against: the two scoring primitives as first written (a pair's
// identity count, its percent identity), the byte-by-byte pair count, a
// residue count, and the whole triangle of pair counts filled through the
// engine's sink. None of it is in the library.
#ifndef TCLVIMBRAE_TESTS_REFERENCE_H
#define TCLVIMBRAE_TESTS_REFERENCE_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/counting/alignment.h"
#include "core/counting/counting.h"
#include "core/distances/pair_values.h"

namespace tclvimbrae {

// SeqMatch: identity count of a and b over positions 0..len-1: the
// positions j where a[j] is a residue and a[j] == b[j] (a residue in b as
// well, so the count is symmetric). len <= 0 gives 0.
inline double SeqMatch(const char* a, const char* b, int len) noexcept {
  int count = 0;
  for (int j = 0; j < len; ++j) {
    if (static_cast<unsigned char>(a[j]) != kGap && a[j] == b[j]) ++count;
  }
  return static_cast<double>(count);
}

// Counts one pair over len bytes, byte by byte: the reference that every
// faster path must reproduce.
inline PairCounts CountPairScalar(const unsigned char* a, const unsigned char* b,
                                  std::size_t len) noexcept {
  std::uint32_t aligned = 0;
  std::uint32_t identical = 0;
  for (std::size_t j = 0; j < len; ++j) {
    const bool both = a[j] != kGap && b[j] != kGap;
    aligned += both;
    identical += both && a[j] == b[j];
  }
  return {identical, aligned};
}

// SeqMatch2: percent identity of a and b over positions 0..len-1: of the
// aligned positions (a residue in both), the share that are identical,
// times 100 (multiplied before dividing). No aligned position, or
// len <= 0, gives 0.
inline double SeqMatch2(const char* a, const char* b, int len) noexcept {
  if (len <= 0) return 0.0;
  return PercentIdentity(CountPairScalar(reinterpret_cast<const unsigned char*>(a),
                                         reinterpret_cast<const unsigned char*>(b),
                                         static_cast<std::size_t>(len)));
}

// Number of residue (non-gap) bytes in s.
inline std::size_t ResidueCount(std::string_view s) noexcept {
  std::size_t count = 0;
  for (const char ch : s) count += static_cast<unsigned char>(ch) != kGap;
  return count;
}

// The counts of every unordered pair (a, b), a < b, of N sequences, stored
// as the strict upper triangle of an N x N matrix, row by row.
class PairTriangle {
 public:
  PairTriangle(std::size_t n, std::pmr::memory_resource* mr)
      : n_(n), cells_(n < 2 ? 0 : n * (n - 1) / 2, mr) {}

  std::size_t size() const noexcept { return n_; }
  // Counts of the pair (a, b) with a != b, in either order.
  PairCounts at(std::size_t a, std::size_t b) const noexcept { return cells_[Index(a, b)]; }
  PairCounts& at(std::size_t a, std::size_t b) noexcept { return cells_[Index(a, b)]; }
  // Row a holds the pairs (a, a+1) .. (a, n-1), contiguously.
  // (For a = n - 1, the empty row at the end.)
  PairCounts* row(std::size_t a) noexcept { return cells_.data() + TriangleRow(n_, a); }

 private:
  std::size_t Index(std::size_t a, std::size_t b) const noexcept {
    if (a > b) std::swap(a, b);
    return TriangleRow(n_, a) + (b - a - 1);
  }

  std::size_t n_;
  std::pmr::vector<PairCounts> cells_;
};

namespace reference_detail {
class TableSink final : public PairSink {
 public:
  explicit TableSink(PairTriangle& table) noexcept : table_(table) {}
  bool Take(const PairRowBlock& block) override {
    const std::size_t cells = TriangleRow(block.n, block.last) - TriangleRow(block.n, block.first);
    std::copy(block.cells, block.cells + cells, table_.row(block.first));
    return true;
  }

 private:
  PairTriangle& table_;
};
}  // namespace reference_detail

// The whole table: every pair of `view` counted by the engine (the
// arguments of the sink form) into out, sized for view.n.
inline void CountPairs(const AlignmentView& view, std::span<const std::uint32_t> weights,
                       std::span<std::size_t> residues, PairTriangle& out,
                       std::pmr::memory_resource* mr, const CountOptions& options = {}) {
  reference_detail::TableSink sink(out);
  CountPairs(view, weights, residues, sink, mr, options);
}

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TESTS_REFERENCE_H
