// What an aligned sequence is to the package, and how the counts of a pair
// become its values.
//
// A sequence is a run of bytes in which the byte kGap ('.', kernel_api.h)
// marks a gap; every other byte is a residue, compared byte for byte
// (case-sensitively, with no notion of an alphabet). Like all of src/core/,
// plain C++: no Tcl header.
#ifndef TCLVIMBRAE_ALIGNMENT_H
#define TCLVIMBRAE_ALIGNMENT_H

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "kernels/kernel_api.h"

namespace tclvimbrae {

// Where row a of the strict upper triangle of an n x n matrix starts, when
// the triangle's rows are stored one after the other: row a holds the pairs
// (a, a+1) .. (a, n-1), and rows 0..a-1 hold (n-1) + (n-2) + ... + (n-a)
// cells. Row a of a block of rows starting at row `first` then starts at
// TriangleRow(n, a) - TriangleRow(n, first).
constexpr std::size_t TriangleRow(std::size_t n, std::size_t a) noexcept {
  return a * (2 * n - a - 1) / 2;
}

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

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_ALIGNMENT_H
