/*
 * Connects the public pair counting calls to the detail engine, passing it the view's fields and
 * the kernel BestKernel picks. The sink overload counts into a triangle of its own through the
 * other overload, then delivers it row block by row block.
 */
#include "counting.h"

#include <algorithm>

#include "allpairs.h"
#include "kernel_table.h"

namespace tclvimbrae {
namespace {

detail::Sequences AsSequences(const AlignmentView& view) noexcept {
  return {view.strings, view.n, view.length, view.layout == Layout::kRows};
}

}  // namespace

void CountPairs(const AlignmentView& view, std::span<const std::uint32_t> weights,
                std::span<std::size_t> residues, PairTriangle& out,
                std::pmr::memory_resource* mr) {
  detail::CountPairs(AsSequences(view), weights, out, residues, mr, BestKernel());
}

bool CountPairs(const AlignmentView& view, std::span<const std::uint32_t> weights,
                std::span<std::size_t> residues, PairSink& sink,
                std::pmr::memory_resource* mr) {
  // Counts the whole triangle, then hands it out in blocks of rows.
  PairTriangle pairs(view.n, mr);
  CountPairs(view, weights, residues, pairs, mr);
  constexpr std::size_t kRowsPerBlock = 64;
  for (std::size_t first = 0; first < view.n; first += kRowsPerBlock) {
    // Asked before each block, so a stop takes effect between blocks, not during the counting.
    if (!sink.KeepGoing()) return false;
    // The last block may be short: n = 150 gives rows 0-63, 64-127 and 128-149.
    const std::size_t last = std::min(view.n, first + kRowsPerBlock);
    PairRowBlock block{view.n, first, last, pairs.row(first)};
    if (!sink.Take(block)) return false;
  }
  return true;
}

}  // namespace tclvimbrae
