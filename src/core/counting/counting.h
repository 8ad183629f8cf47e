// Counting every pair of an alignment: the engine's entry point.
//
// The alignment is viewed as n rows of `length` bytes or as `length`
// columns of n bytes; columns may carry weights (how many times each one
// counts, as a bootstrap replicate draws them). The counts of every pair
// (a, b), a < b, are handed out a block of rows at a time, in row order, so
// that a caller can use each block while it is still in cache and need not
// hold the whole N(N-1)/2 triangle.
#ifndef TCLVIMBRAE_COUNTING_H
#define TCLVIMBRAE_COUNTING_H

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <span>
#include <string_view>

#include "core/counting/alignment.h"
#include "kernels/kernel_table.h"

namespace tclvimbrae {

enum class Layout {
  kRows,     // strings[j] is sequence j, `length` bytes
  kColumns,  // strings[k] is column k, n bytes, byte j of sequence j
};

// An alignment as the engine reads it; the strings are borrowed.
struct AlignmentView {
  std::span<const std::string_view> strings;
  std::size_t n = 0;       // sequences
  std::size_t length = 0;  // columns
  Layout layout = Layout::kRows;
};

// Rows first..last-1 of the strict upper triangle of the pair counts
// (TriangleRow): row a holds the pairs (a, a+1) .. (a, n-1) back to back,
// and the rows follow each other.
struct PairRowBlock {
  std::size_t n = 0;
  std::size_t first = 0;
  std::size_t last = 0;
  const PairCounts* cells = nullptr;  // the pair (first, first + 1)

  // The pairs (a, a+1) .. (a, n-1), first <= a < last.
  const PairCounts* row(std::size_t a) const noexcept {
    return cells + (TriangleRow(n, a) - TriangleRow(n, first));
  }
};

// Receives the counts a block of rows at a time.
class PairSink {
 public:
  // Called with consecutive blocks that together cover rows 0..n-1 once, in
  // order (the last row, which has no later row, included). The block's
  // cells are valid during the call only. Returning false stops the
  // counting: CountPairs then returns false at once.
  virtual bool Take(const PairRowBlock& block) = 0;
  // Asked between units of counting work; false stops the counting as
  // Take's false does.
  virtual bool KeepGoing() noexcept { return true; }

 protected:
  ~PairSink() = default;
};

// Weighted alignments of at most this many sequences are counted in one
// pass over their positions, each counted its weight times where it
// stands; for them a caller may as well hand over rows (Layout::kRows)
// made once from the columns.
inline constexpr std::size_t kFewSequences = 8;

// How the counting goes; the defaults are what the commands use. The
// results are the same whatever is chosen here; tests and benchmarks choose.
enum class CountPath {
  kAuto,    // as the cost model says
  kBytes,   // every pair byte by byte over the raw rows
  kPlanes,  // surveyed, recoded into bit-planes, sparse positions by hand
};
struct CountOptions {
  std::optional<Kernel> kernel;  // one of AvailableKernels(); default ThreadKernel()
  CountPath path = CountPath::kAuto;
  // Whether positions with few residues may be counted pair by pair
  // instead of through the bit-planes.
  bool by_hand = true;
  // The cost of one block step of the recoded kernel for one pair, in
  // updates of a pair's cell by hand; 0 takes the kernel's.
  double block_cost = 0;
};

// Counts every pair of `view`, column k counted weights[k] times (every
// column once when weights is empty; weights has `length` entries
// otherwise). When residues is not empty (n entries) it receives each
// sequence's residue count over the same weighted columns before the first
// block is handed out. Working storage comes from mr (std::bad_alloc
// propagates, leaving nothing behind). Returns true when every block was
// taken, false when the sink stopped the counting.
bool CountPairs(const AlignmentView& view, std::span<const std::uint32_t> weights,
                std::span<std::size_t> residues, PairSink& sink, std::pmr::memory_resource* mr,
                const CountOptions& options = {});

// The columns of an alignment of few sequences (at most kFewSequences),
// handed out in order a batch at a time, each column's bytes packed into a
// word: byte j of the column (sequence j's) in bits 8j..8j+7.
class PackedColumns {
 public:
  // Fills the first words of `out` with the next columns and returns how
  // many (at most out.size(), at least 1 while columns remain); 0 once
  // every column was handed out, or once the source failed.
  virtual std::size_t Next(std::span<std::uint64_t> out) = 0;
  // Whether the source failed (it then says why, to whoever reads it).
  virtual bool failed() const noexcept = 0;

 protected:
  ~PackedColumns() = default;
};

// Counts every pair of the n sequences (n <= kFewSequences) of the columns
// that `columns` hands out, column k counted weights[k] times (weights has
// an entry for every column), in one pass as the columns come; residues (n
// entries) receives each sequence's residue count over the same weighted
// columns before the one block of every row is handed to the sink (no
// block for no sequence). The counts are those of CountPairs over the same
// columns and weights. Returns false when the sink stopped the counting or
// the source failed or had more columns than weights: then no block was
// handed out.
bool CountFewColumns(std::size_t n, PackedColumns& columns, std::span<const std::uint8_t> weights,
                     std::span<std::size_t> residues, PairSink& sink,
                     std::pmr::memory_resource* mr);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_COUNTING_H
