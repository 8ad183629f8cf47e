// What an aligned sequence is to the package, and how the strict upper
// triangle of a pair matrix is laid out (the values of a pair are in
// distances/pair_values.h).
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

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_ALIGNMENT_H
