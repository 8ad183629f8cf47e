#include "core/bootstrap.h"

#include <algorithm>

namespace tclvimbrae {

void DrawColumns(Rng& rng, std::size_t columns,
                 std::span<std::uint32_t> picks) noexcept {
  for (auto& pick : picks) pick = static_cast<std::uint32_t>(rng.Below(columns));
}

void DrawWeights(Rng& rng, std::span<std::uint32_t> weights) noexcept {
  // Each draw is made kAhead draws before its weight is counted, and that
  // weight asked for meanwhile: a long alignment's weights do not fit in
  // cache, and each count would wait for its own.
  constexpr std::size_t kAhead = 32;
  const std::size_t length = weights.size();
  std::fill(weights.begin(), weights.end(), 0u);
  std::uint32_t* const w = weights.data();
  std::uint64_t ring[kAhead];
  const std::size_t ahead = std::min(kAhead, length);
  for (std::size_t i = 0; i < ahead; ++i) ring[i] = rng.Below(length);
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t k = ring[i % kAhead];
    if (i + kAhead < length) {
      const std::uint64_t next = rng.Below(length);
      ring[i % kAhead] = next;
#if defined(__GNUC__)
      __builtin_prefetch(w + next, 1);
#endif
    }
    ++w[k];
  }
}

void CountPicks(std::span<const std::uint32_t> picks, std::span<std::uint32_t> weights) noexcept {
  std::fill(weights.begin(), weights.end(), 0u);
  for (const std::uint32_t k : picks) ++weights[k];
}

}  // namespace tclvimbrae
