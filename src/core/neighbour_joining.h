// Neighbour joining (Saitou and Nei, with Studier and Keppler's choice of
// the pair to join) of a distance matrix.
#ifndef TCLVIMBRAE_NJ_H
#define TCLVIMBRAE_NJ_H

#include <cstddef>
#include <memory_resource>
#include <span>

#include "core/rng.h"
#include "core/tree.h"

namespace tclvimbrae {

// What makes a matrix unfit for neighbour joining, at which cell.
struct MatrixProblem {
  enum Kind {
    kNone,
    kNotFinite,   // an infinite cell
    kNegative,    // a negative cell
    kDiagonal,    // a non-zero diagonal cell
    kAsymmetric,  // cell (row, column) differs from (column, row)
    kTooLarge,    // a cell so large that sums of the matrix would overflow
  } kind = kNone;
  std::size_t row = 0;
  std::size_t column = 0;
};

// The first problem of the n x n matrix d (row by row), or kNone.
MatrixProblem CheckDistances(std::span<const double> d, std::size_t n) noexcept;

// Builds the neighbour-joining tree of the n x n distance matrix d (which
// CheckDistances accepts) into tree: leaf k is node k, and the tree is
// rooted at the node of its last three-way join (for n >= 3; two leaves
// hang from a root by half their distance each, one leaf is the root).
// Each step joins the pair i, j of the r nodes left with the least
//   Q(i,j) = (r - 2) d(i,j) - (R(i) + R(j)),  R(i) = sum over k of d(i,k);
// of several pairs with the same least Q, one is taken uniformly at random
// from rng (which is drawn from only then). Branch lengths are
//   v(i) = d(i,j) / 2 + (R(i) - R(j)) / (2 (r - 2)),  v(j) = d(i,j) - v(i),
// and the new node u is d(u,k) = (d(i,k) + d(j,k) - d(i,j)) / 2 from every
// other k. O(n^3) time at worst (the search skips pairs that cannot be
// least, see nj.cpp); working storage from mr: the n x n matrix and rows of
// sorted distances (at most n^2 / 2 entries of 16 bytes).
// keep_going, when given, is asked before every join; once it answers
// false the joining stops, leaving tree unfinished, and the function
// returns false. Returns true when the tree is whole.
using KeepGoingFn = bool (*)(void* context) noexcept;
bool NeighbourJoining(std::span<const double> d, std::size_t n, Rng& rng, Tree& tree,
                      std::pmr::memory_resource* mr, KeepGoingFn keep_going = nullptr,
                      void* context = nullptr);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_NJ_H
