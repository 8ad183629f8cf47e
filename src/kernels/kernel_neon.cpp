// The recoded kernel with NEON (64-bit ARM): 128 positions per step, the
// bits of each byte counted with vcnt, the byte counts summed across the
// register with vaddlv. NEON is part of every 64-bit ARM processor, so this
// kernel needs no flag and no run-time check.
#include <arm_neon.h>

#include "kernel_internal.h"

namespace tclvimbrae::kernels {
namespace {

template <unsigned Planes>
PairCounts CountPair(const std::uint64_t* a, const std::uint64_t* b, std::size_t g0,
                     std::size_t g1) noexcept {
  constexpr std::size_t kBlockWords = 4 * (Planes + 1);
  // Each block adds at most 2 * 8 to a byte of the byte accumulators, so
  // they are summed into the totals every 15 blocks (15 * 16 < 256).
  constexpr std::size_t kFlush = 15;
  std::uint32_t aligned = 0, identical = 0;
  a += g0 * kBlockWords;
  b += g0 * kBlockWords;
  std::size_t g = g0;
  while (g < g1) {
    const std::size_t stop = Min(g1, g + kFlush);
    uint8x16_t al8 = vdupq_n_u8(0), id8 = vdupq_n_u8(0);
    for (; g < stop; ++g, a += kBlockWords, b += kBlockWords) {
      for (std::size_t half = 0; half < 4; half += 2) {
        const uint64x2_t both = vandq_u64(vld1q_u64(a + half), vld1q_u64(b + half));
        uint64x2_t differ = vdupq_n_u64(0);
        for (unsigned t = 1; t <= Planes; ++t) {
          differ = vorrq_u64(differ,
                             veorq_u64(vld1q_u64(a + 4 * t + half), vld1q_u64(b + 4 * t + half)));
        }
        al8 = vaddq_u8(al8, vcntq_u8(vreinterpretq_u8_u64(both)));
        id8 = vaddq_u8(id8, vcntq_u8(vreinterpretq_u8_u64(vbicq_u64(both, differ))));
      }
    }
    aligned += vaddlvq_u8(al8);
    identical += vaddlvq_u8(id8);
  }
  return {identical, aligned};
}

}  // namespace

void NeonRows(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
              PairCounts* out) noexcept {
  WithPlanes(rows.planes, [&]<unsigned P>() noexcept {
    CountRowPairwise<P, &CountPair<P>>(rows, a, b0, b1, out);
  });
}

}  // namespace tclvimbrae::kernels
