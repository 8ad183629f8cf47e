// Bootstrap resampling of alignment columns.
//
// Drawing the column indices (DrawColumns, from a generator of rng.h) is
// kept apart from turning them into column weights (CountPicks) and
// distances (ReplicateDistance), so the latter can be exercised with
// chosen columns.
#ifndef TCLVIMBRAE_BOOTSTRAP_H
#define TCLVIMBRAE_BOOTSTRAP_H

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/rng.h"

namespace tclvimbrae {

// Fills picks with picks.size() column indices, each uniform over
// 0..columns-1 (columns >= 1), drawn in order.
void DrawColumns(Rng& rng, std::size_t columns, std::span<std::uint32_t> picks) noexcept;

// Distance of two replicate rows from their identity count c and residue
// counts ra, rb: 1.0 when either count is 0, else 1 - c / min(ra, rb), the
// quotient and the difference each rounded to a double.
inline double ReplicateDistance(std::uint32_t c, std::size_t ra,
                                std::size_t rb) noexcept {
  if (ra == 0 || rb == 0) return 1.0;
  const double m = static_cast<double>(ra < rb ? ra : rb);
  const double q = static_cast<double>(c) / m;
  return 1.0 - q;
}

// The weight of each column in the replicate that `picks` draws:
// weights[k] (zeroed first) becomes how many times column k is picked.
// Counting the columns with these weights (counting.h) gives the counts of
// the replicate's rows.
void CountPicks(std::span<const std::uint32_t> picks, std::span<std::uint32_t> weights) noexcept;

// The same weights as CountPicks of DrawColumns(rng, weights.size(), ...),
// from the same draws in the same order, without holding the picks: L
// columns (L = weights.size() >= 1) drawn uniformly with replacement.
void DrawWeights(Rng& rng, std::span<std::uint32_t> weights) noexcept;

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_BOOTSTRAP_H
