// Neighbour joining (Saitou and Nei, with Studier and Keppler's choice of
// the pair to join) of a distance matrix.
#ifndef TCLVIMBRAE_NJ_H
#define TCLVIMBRAE_NJ_H

#include <cstddef>
#include <memory_resource>
#include <span>

#include "core/common/rng.h"
#include "core/trees/matrix_input.h"
#include "core/trees/tree.h"

namespace tclvimbrae {

// How the pair to join is searched for: sorted rows searched only as far as
// a bound allows, every pair, or whichever costs less at each join (the
// default; the others are there for tests and measurements). kPlainDoubles
// scans every pair with the distances always kept as doubles (the others
// keep them as floats while every one is a float exactly). All of them
// find the same pairs and draw the same numbers.
enum class NjSearch { kAdaptive, kPruned, kPlain, kPlainDoubles };

// Asked before every join; once it answers false the joining stops.
using KeepGoingFn = bool (*)(void* context) noexcept;

// Builds the neighbour-joining tree of the n x n distance matrix given by
// its strict upper triangle `upper` (UpperCells(n) doubles, laid out as
// DistanceReader keeps them, a matrix it accepts) into tree: leaf k is node
// k, and the tree is rooted at the node of its last three-way join (for
// n >= 3; two leaves hang from a root by half their distance each, one leaf
// is the root). upper is the joining's working storage: it is overwritten.
// Each step joins the pair i, j of the r nodes left with the least
//   Q(i,j) = (r - 2) d(i,j) - (R(i) + R(j)),  R(i) = sum over k of d(i,k);
// of several pairs with the same least Q, one is taken uniformly at random
// from rng (which is drawn from only then, once). Branch lengths are
//   v(i) = d(i,j) / 2 + (R(i) - R(j)) / (2 (r - 2)),  v(j) = d(i,j) - v(i),
// and the new node u is d(u,k) = (d(i,k) + d(j,k) - d(i,j)) / 2 from every
// other k. O(n^3) time at worst; other working storage from mr: sorted rows
// of 4 bytes an entry (about n^2 / 2 entries) and O(n). keep_going, when
// given, is asked before every join; once it answers false the joining
// stops, leaving tree unfinished, and the function returns false. Returns
// true when the tree is whole. No global state: calls on different threads
// with their own rng, tree and mr do not meet.
bool NeighbourJoiningInPlace(std::span<double> upper, std::size_t n, Rng& rng, Tree& tree,
                             std::pmr::memory_resource* mr, KeepGoingFn keep_going = nullptr,
                             void* context = nullptr, NjSearch search = NjSearch::kAdaptive);

// The same of the full n x n matrix d (which DistanceReader accepts),
// copied into a triangle from mr first.
bool NeighbourJoining(std::span<const double> d, std::size_t n, Rng& rng, Tree& tree,
                      std::pmr::memory_resource* mr, KeepGoingFn keep_going = nullptr,
                      void* context = nullptr, NjSearch search = NjSearch::kAdaptive);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_NJ_H
