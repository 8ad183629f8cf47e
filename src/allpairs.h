// Counting every pair of an alignment given by rows or by columns, with
// optional column multiplicities: the engine behind CountAllPairs and the
// bootstrap. Internal to the core.
#ifndef TCLVIMBRAE_ALLPAIRS_H
#define TCLVIMBRAE_ALLPAIRS_H

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>

#include "alignment.h"
#include "kernel_table.h"

namespace tclvimbrae::detail {

// n sequences of `length` positions, either as n rows of `length` bytes
// (by_row) or as `length` columns of n bytes.
struct Sequences {
  std::span<const std::string_view> strings;
  std::size_t n = 0;
  std::size_t length = 0;
  bool by_row = true;
};

// Knobs of the engine, for benchmarks; the defaults are what CountAllPairs
// and the bootstrap use.
struct CountOptions {
  // Whether columns with few residues may be counted pair by pair, by hand,
  // instead of through the bit-planes.
  bool by_hand = true;
  // The cost of one kernel step (256 positions) for one pair, in updates of
  // a pair's cell by hand; 0 takes the kernel's measured default.
  double block_cost = 0;
};

// Fills out (sized for n) with the counts of every pair over the columns,
// column k counted weights[k] times (every column once when weights is
// empty). When residues is not empty (n entries) it receives each
// sequence's residue count over the same weighted columns.
void CountPairs(const Sequences& seqs, std::span<const std::uint32_t> weights,
                PairTriangle& out, std::span<std::size_t> residues,
                std::pmr::memory_resource* mr, Kernel kernel,
                const CountOptions& options = {});

}  // namespace tclvimbrae::detail

namespace tclvimbrae {
// The same as CountAllPairs, with a chosen kernel (one of AvailableKernels()).
void CountAllPairs(const AlignedRows& rows, PairTriangle& out,
                   std::pmr::memory_resource* mr, Kernel kernel);
}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_ALLPAIRS_H
