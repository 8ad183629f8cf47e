// Neighbour joining from the top: trees of fewer than three leaves made
// directly, the others joined pair by pair (nj_joiner.h) until three are
// left, a full matrix first copied into its upper triangle.
#include "core/trees/neighbour_joining.h"

#include <algorithm>
#include <vector>

#include "core/counting/alignment.h"
#include "core/trees/nj_joiner.h"

namespace tclvimbrae {
namespace {

// The tree of fewer than three leaves.
void SmallTree(std::span<const double> upper, std::size_t n, Tree& tree) {
  if (n == 1) tree.root = 0;
  if (n != 2) return;
  tree.root = tree.Add(-1);
  tree.Attach(tree.root, 0, upper[0] / 2.0);
  tree.Attach(tree.root, 1, upper[0] / 2.0);
}

}  // namespace

bool NeighbourJoiningInPlace(std::span<double> upper, std::size_t n, Rng& rng, Tree& tree,
                             std::pmr::memory_resource* mr, KeepGoingFn keep_going, void* context,
                             NjSearch search) {
  tree.nodes.clear();
  tree.nodes.reserve(n < 2 ? n : 2 * n - 2);
  tree.leaves = 0;
  tree.root = -1;
  for (std::size_t k = 0; k < n; ++k) tree.Add(static_cast<std::int32_t>(k));
  if (n < 3) {
    SmallTree(upper, n, tree);
    return true;
  }
  Joiner joiner(upper, n, rng, tree, mr, search);
  while (joiner.live() > 3) {
    if (keep_going != nullptr && !keep_going(context)) return false;
    joiner.JoinNext();
  }
  joiner.Finish();
  return true;
}

bool NeighbourJoining(std::span<const double> d, std::size_t n, Rng& rng, Tree& tree,
                      std::pmr::memory_resource* mr, KeepGoingFn keep_going, void* context,
                      NjSearch search) {
  std::pmr::vector<double> upper(UpperCells(n), mr);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) upper[TriangleRow(n, i) + j - i - 1] = d[i * n + j];
  }
  return NeighbourJoiningInPlace(upper, n, rng, tree, mr, keep_going, context, search);
}

}  // namespace tclvimbrae
