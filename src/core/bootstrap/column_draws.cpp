// A bootstrap replicate's columns: drawn uniformly from a generator, as
// column indices (DrawColumns) or straight as column weights (DrawWeights),
// and indices counted into weights (CountPicks).
#include "core/bootstrap/column_draws.h"

#include <algorithm>

namespace tclvimbrae {

void DrawColumns(Rng& rng, std::size_t columns, std::span<std::uint32_t> picks) noexcept {
  for (auto& pick : picks) pick = static_cast<std::uint32_t>(rng.Below(columns));
}

void DrawWeights(Rng& rng, std::span<std::uint32_t> weights) noexcept {
  // A weight is at most weights.size(), which a 32-bit count holds.
  bootstrap_detail::DrawInto(rng, weights);
}

void CountPicks(std::span<const std::uint32_t> picks, std::span<std::uint32_t> weights) noexcept {
  std::fill(weights.begin(), weights.end(), 0u);
  for (const std::uint32_t k : picks) ++weights[k];
}

}  // namespace tclvimbrae
