// The state of one neighbour joining and its steps (used by
// neighbour_joining.cpp; the steps are in nj_steps.cpp and nj_search.cpp).
//
// The search follows RapidNJ (Simonsen, Mailund and Pedersen): each node
// has a row of its distances to other nodes, sorted, so that every pair of
// live nodes is in exactly one row. Since
//   Q(a,b) >= (r - 2) d(a,b) - (R(a) + max R),
// a row is searched in order of distance only until that bound exceeds the
// least Q found so far (rounding keeps the bound true: every operation in
// it is monotone). The rows hold a lower bound of each distance
// (RowEntryCode); the exact Q of a pair is computed from the triangle when
// the bound cannot rule it out. Rows keep the entries of nodes joined
// since; they are skipped. When the bound rules out too little (many pairs
// of nearly the same Q, as when many distances tie), every pair is scanned
// instead, row by row of the triangle.
//
// The distances themselves, which the join needs for every live node, are
// kept in the strict upper triangle by slot: a joined pair's new node takes
// the smaller slot of the two, and the other slot leaves the list of the r
// live slots (so no cell moves at a join). Before a scan of every pair, once
// some 2 sqrt(width) slots have left, the triangle is closed up over them,
// in slot order.
// While every live distance is a float exactly (ties of small integers,
// halves, identical sequences...), the scan of every pair reads them as
// floats, kept in place of the doubles in the same storage (half the bytes
// a pass, no more memory); Q is computed from the same values in double
// either way. The floats are made doubles again the moment a join makes a
// distance that is not a float exactly.
//
// Of several pairs of the least Q, the one taken is the k-th in slot order
// (by the smaller slot, then the larger), k drawn uniformly: both searches
// take the same pair.
#ifndef TCLVIMBRAE_CORE_NJ_JOINER_H
#define TCLVIMBRAE_CORE_NJ_JOINER_H

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

#include "core/counting/alignment.h"
#include "core/trees/neighbour_joining.h"
#include "core/trees/nj_rows.h"

namespace tclvimbrae {

class Joiner {
 public:
  // upper: the strict upper triangle of the n x n matrix (n >= 3), used as
  // working storage. Builds the leaves' rows and the row sums.
  Joiner(std::span<double> upper, std::size_t n, Rng& rng, Tree& tree,
         std::pmr::memory_resource* mr, NjSearch search);

  std::size_t live() const noexcept { return r_; }
  // Whether the distances are kept as floats (for tests).
  bool floats() const noexcept { return floats_; }
  // Joins the pair of least Q of the r > 3 live nodes.
  void JoinNext();
  // Joins the last three at the root.
  void Finish();

 private:
  // A pair of slots, lo < hi.
  struct SlotPair {
    std::size_t lo, hi;
  };
  // The least Q of a search and the pairs that reach it.
  struct Least {
    double q;
    std::size_t count;  // how many pairs reach q
    SlotPair first;     // the pair, when count is 1
  };

  // Set-up (nj_steps.cpp).
  void SumRows() noexcept;
  void SortLeafRows();

  // The searches (nj_search.cpp).
  double MaxSum() const noexcept;
  double FirstBound() noexcept;
  bool PrunedSearch(double max_sum, Least& least) noexcept;
  SlotPair PrunedTie(double max_sum, const Least& least);
  void PlainSearch(Least& least);
  SlotPair PlainTie(const Least& least) noexcept;
  bool PrunedCostsMore(double max_sum, double best, std::size_t limit) const noexcept;
  SlotPair TieOfFour();

  // The join and the triangle's upkeep (nj_steps.cpp).
  void CompactRows() noexcept;
  void CloseUpSlots() noexcept;
  template <class Value>
  bool CloseUp(Value* cells) noexcept;
  void Narrow() noexcept;
  void Widen() noexcept;
  void Join(std::size_t sa, std::size_t sb);
  template <class Value>
  double JoinCells(Value* cells, SlotPair pair, double dab, std::pmr::vector<std::uint32_t>& row_u);
  template <class Value>
  void ScanRows(const Value* cells, Least& least) noexcept;

  // The distance of cell c of the triangle, kept as a double or a float.
  double CellAt(std::size_t c) const noexcept { return floats_ ? floats_at_[c] : upper_[c]; }
  double Distance(std::size_t s, std::size_t t) const noexcept { return CellAt(Cell(s, t)); }
  std::size_t Cell(std::size_t s, std::size_t t) const noexcept {
    if (s > t) std::swap(s, t);
    return TriangleRow(width_, s) + t - s - 1;
  }
  double QOf(double d, double rs, double rt) const noexcept { return m_ * d - (rs + rt); }
  std::size_t Pairs() const noexcept { return r_ * (r_ - 1) / 2; }

  std::span<double> upper_;
  float* floats_at_;     // upper_'s storage, holding floats while floats_
  bool floats_ = false;  // the cells are floats
  bool exact_ = false;   // every live distance is a float exactly
  std::size_t n_;
  std::size_t width_;  // slots in the triangle (n, less once closed up)
  std::size_t r_;      // live nodes
  double m_ = 0.0;     // r - 2
  Rng& rng_;
  Tree& tree_;
  std::pmr::memory_resource* mr_;
  NjSearch search_;
  bool plain_ = false;  // the next join scans every pair
  RowEntryCode code_;
  std::pmr::vector<std::int32_t> node_of_;                  // slot -> node, -1 once left
  std::pmr::vector<std::uint32_t> slot_of_;                 // node -> slot
  std::pmr::vector<double> sums_;                           // node -> R
  std::pmr::vector<unsigned char> live_;                    // node -> live
  std::pmr::vector<std::pmr::vector<std::uint32_t>> rows_;  // node -> sorted row
  std::pmr::vector<std::uint32_t> head_;                    // node -> first entry not yet joined
  std::pmr::vector<std::uint32_t> slots_;                   // the live slots, in any order
  std::pmr::vector<std::uint32_t> place_;                   // slot -> its index in slots_
  std::pmr::vector<double> slot_sums_;         // slot -> R, -inf once left (plain scan)
  std::pmr::vector<double> fresh_;             // the distances of a join's new node
  std::pmr::vector<double> row_q_;             // slot -> least Q of its row (plain scan)
  std::pmr::vector<std::uint32_t> row_count_;  // slot -> pairs of its row at row_q_
  std::size_t compacted_at_;
};

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_NJ_JOINER_H
