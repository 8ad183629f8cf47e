// The alignment model and scoring primitives of tclvimbrae.
//
// Everything here is plain C++: no Tcl header is included, so the core can be
// tested and benchmarked on its own. A sequence is a run of bytes in which
// the byte '.' marks a gap; every other byte is a residue, compared byte for
// byte (case-sensitively, with no notion of an alphabet).
#ifndef TCLVIMBRAE_ALIGNMENT_H
#define TCLVIMBRAE_ALIGNMENT_H

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kernels/kernel_api.h"

namespace tclvimbrae {

inline constexpr unsigned char kGap = '.';

// SeqMatch: identity count of a and b over positions 0..len-1.
//   Counts the positions j where a[j] is a residue and a[j] == b[j]; such a
//   position is a residue in b as well, so the count is symmetric.
//   Returns the count as a double; len <= 0 gives 0.
double SeqMatch(const char* a, const char* b, int len) noexcept;

// SeqMatch2: percent identity of a and b over positions 0..len-1.
//   Of the aligned positions (a residue in both), the share that are
//   identical, times 100 (multiplied before dividing). No aligned position,
//   or len <= 0, gives 0.
double SeqMatch2(const char* a, const char* b, int len) noexcept;

// Number of residue (non-gap) bytes in s.
std::size_t ResidueCount(std::string_view s) noexcept;

// Counts one pair over len bytes, byte by byte: the reference that every
// faster path must reproduce.
PairCounts CountPairScalar(const unsigned char* a, const unsigned char* b,
                           std::size_t len) noexcept;

// Percent identity from the counts of a pair, computed as SeqMatch2 does.
inline double PercentIdentity(PairCounts c) noexcept {
  if (c.aligned == 0) return 0.0;
  return static_cast<double>(c.identical) * 100.0 /
         static_cast<double>(c.aligned);
}

// Identity fraction of a pair with identity count `identical` and residue
// counts ra, rb: the share of the shorter sequence's residues that are
// identical; 0 when either sequence has no residue.
inline double IdentityFraction(std::uint32_t identical, std::size_t ra,
                               std::size_t rb) noexcept {
  if (ra == 0 || rb == 0) return 0.0;
  return static_cast<double>(identical) / static_cast<double>(ra < rb ? ra : rb);
}

// Length ratio of two residue counts: the smaller over the larger; 0 when
// both are 0 (never NaN).
inline double LengthRatio(std::size_t ra, std::size_t rb) noexcept {
  if (ra == 0 && rb == 0) return 0.0;
  return rb > ra ? static_cast<double>(ra) / static_cast<double>(rb)
                 : static_cast<double>(rb) / static_cast<double>(ra);
}

// The counts of every unordered pair (a, b), a < b, of N sequences, stored
// as the strict upper triangle of an N x N matrix, row by row.
class PairTriangle {
 public:
  PairTriangle(std::size_t n, std::pmr::memory_resource* mr);

  std::size_t size() const noexcept { return n_; }
  // Counts of the pair (a, b) with a != b, in either order.
  PairCounts at(std::size_t a, std::size_t b) const noexcept {
    return cells_[Index(a, b)];
  }
  PairCounts& at(std::size_t a, std::size_t b) noexcept {
    return cells_[Index(a, b)];
  }
  // Row a holds the pairs (a, a+1) .. (a, n-1), contiguously.
  PairCounts* row(std::size_t a) noexcept { return cells_.data() + Index(a, a + 1); }

 private:
  std::size_t Index(std::size_t a, std::size_t b) const noexcept {
    if (a > b) std::swap(a, b);
    // Rows 0..a-1 hold (n-1) + (n-2) + ... + (n-a) cells.
    return a * (2 * n_ - a - 1) / 2 + (b - a - 1);
  }

  std::size_t n_;
  std::pmr::vector<PairCounts> cells_;
};

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_ALIGNMENT_H
