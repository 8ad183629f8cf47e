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
#include "pairkernels.h"

namespace tclvimbrae::detail {

// n sequences of `length` positions, either as n rows of `length` bytes
// (by_row) or as `length` columns of n bytes.
struct Sequences {
  std::span<const std::string_view> strings;
  std::size_t n = 0;
  std::size_t length = 0;
  bool by_row = true;
};

// Fills out (sized for n) with the counts of every pair over the columns,
// column k counted weights[k] times (every column once when weights is
// empty). When residues is not empty (n entries) it receives each
// sequence's residue count over the same weighted columns.
void CountPairs(const Sequences& seqs, std::span<const std::uint32_t> weights,
                PairTriangle& out, std::span<std::size_t> residues,
                std::pmr::memory_resource* mr, Kernel kernel);

}  // namespace tclvimbrae::detail

#endif  // TCLVIMBRAE_ALLPAIRS_H
