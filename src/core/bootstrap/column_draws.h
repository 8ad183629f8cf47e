// Bootstrap resampling of alignment columns.
//
// Drawing the column indices (DrawColumns, from a generator of rng.h) is
// kept apart from turning them into column weights (CountPicks), so that
// the weights can be exercised with chosen columns (the replicate's
// distance is ReplicateDistance, distances/pair_values.h).
#ifndef TCLVIMBRAE_BOOTSTRAP_H
#define TCLVIMBRAE_BOOTSTRAP_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/common/rng.h"

namespace tclvimbrae {

// Fills picks with picks.size() column indices, each uniform over
// 0..columns-1 (columns >= 1), drawn in order.
void DrawColumns(Rng& rng, std::size_t columns, std::span<std::uint32_t> picks) noexcept;

// The weight of each column in the replicate that `picks` draws:
// weights[k] (zeroed first) becomes how many times column k is picked.
// Counting the columns with these weights (counting.h) gives the counts of
// the replicate's rows.
void CountPicks(std::span<const std::uint32_t> picks, std::span<std::uint32_t> weights) noexcept;

// The same weights as CountPicks of DrawColumns(rng, weights.size(), ...),
// from the same draws in the same order, without holding the picks: L
// columns (L = weights.size() >= 1) drawn uniformly with replacement.
void DrawWeights(Rng& rng, std::span<std::uint32_t> weights) noexcept;

namespace bootstrap_detail {

// Draws weights.size() columns from `generator` into weights (zeroed
// first), each draw made kAhead draws before its weight is counted and that
// weight asked for meanwhile (a long alignment's weights do not fit in
// cache, and each count would wait for its own). The generator is worked
// on as a local copy, so that its state stays in registers whatever the
// weights' stores may alias. Returns whether some weight wrapped around
// past the largest value of W.
template <typename W, typename Generator>
bool DrawInto(Generator& generator, std::span<W> weights) noexcept {
  constexpr std::size_t kAhead = 64;
  const std::size_t length = weights.size();
  std::fill(weights.begin(), weights.end(), W{0});
  W* const w = weights.data();
  Generator g = generator;
  std::uint64_t ring[kAhead];
  const std::size_t ahead = std::min(kAhead, length);
  for (std::size_t i = 0; i < ahead; ++i) ring[i] = g.Below(length);
  bool wrapped = false;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint64_t k = ring[i % kAhead];
    if (i + kAhead < length) {
      const std::uint64_t next = g.Below(length);
      ring[i % kAhead] = next;
#if defined(__GNUC__)
      __builtin_prefetch(w + next, 1);
#endif
    }
    wrapped |= ++w[k] == W{0};
  }
  generator = g;
  return wrapped;
}

}  // namespace bootstrap_detail

// The weights of DrawWeights(rng, weights) as bytes, from the same draws in
// the same order, a quarter of the memory to count them in: true when no
// column is drawn more than 255 times (always so for fewer than 256
// columns). False when one is, every draw made all the same (the weights
// then hold the counts modulo 256): the caller may draw again from a copy
// of the generator taken before. Generator: anything with Rng's Below().
template <typename Generator>
bool DrawByteWeights(Generator& generator, std::span<std::uint8_t> weights) noexcept {
  return !bootstrap_detail::DrawInto(generator, weights);
}

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_BOOTSTRAP_H
