// The sizes the core and Tcl can take, as plain arithmetic (no Tcl header):
// a call whose input passes one of them is refused before any work.
#ifndef TCLVIMBRAE_SIZE_LIMITS_H
#define TCLVIMBRAE_SIZE_LIMITS_H

#include <cstddef>
#include <cstdint>

namespace tclvimbrae {

// The core counts identities and aligned positions, and indexes bootstrap
// columns, in 32 bits: an alignment may have at most this many positions.
// (Tcl 8's strings and lists stay below it; Tcl 9's can pass it.)
inline constexpr std::size_t kMaxPositions = UINT32_MAX;

constexpr bool FitsPositions(std::size_t positions) noexcept { return positions <= kMaxPositions; }

// Neighbour joining numbers the 2 n - 2 nodes of a tree of n leaves in 23
// bits (trees/nj_rows.h): it joins at most this many leaves.
inline constexpr std::size_t kMaxJoinedLeaves = (std::size_t{1} << 22) + 1;

// Whether a result of n x n elements fits a list of at most `most`
// elements (without computing n * n, which may overflow).
constexpr bool FitsSquare(std::size_t n, std::size_t most) noexcept {
  return n == 0 || n <= most / n;
}

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_SIZE_LIMITS_H
