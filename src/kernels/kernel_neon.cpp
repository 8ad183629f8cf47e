// The recoded kernel with NEON (64-bit ARM): 128 positions per step, the
// bits of each byte counted with vcnt, the byte counts summed across the
// register with vaddlv. NEON is part of every 64-bit ARM processor, so this
// kernel needs no flag and no run-time check.
#include <arm_neon.h>

#include "kernel_api.h"

namespace tclvimbrae::kernels {
namespace {

// Helpers of internal linkage: a kernel file must not emit a shared inline
// function that the linker could pick for the other files, or the reverse.
constexpr std::size_t Min(std::size_t x, std::size_t y) noexcept { return x < y ? x : y; }
constexpr std::size_t Max(std::size_t x, std::size_t y) noexcept { return x < y ? y : x; }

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
          differ = vorrq_u64(differ, veorq_u64(vld1q_u64(a + 4 * t + half),
                                               vld1q_u64(b + 4 * t + half)));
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

template <unsigned Planes>
void CountRow(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
              PairCounts* out) noexcept {
  const std::uint64_t* ra = rows.words + a * rows.row_words;
  const std::uint32_t lo = rows.lo[a], hi = rows.hi[a];
  for (std::size_t b = b0; b < b1; ++b) {
    const std::size_t g0 = Max(lo, rows.lo[b]);
    const std::size_t g1 = Min(hi, rows.hi[b]);
    out[b - b0] = g0 < g1 ? CountPair<Planes>(ra, rows.words + b * rows.row_words, g0, g1)
                          : PairCounts{};
  }
}

}  // namespace

void NeonRows(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
              PairCounts* out) noexcept {
  switch (rows.planes) {
    case 0: return CountRow<0>(rows, a, b0, b1, out);
    case 1: return CountRow<1>(rows, a, b0, b1, out);
    case 2: return CountRow<2>(rows, a, b0, b1, out);
    case 3: return CountRow<3>(rows, a, b0, b1, out);
    case 4: return CountRow<4>(rows, a, b0, b1, out);
    case 5: return CountRow<5>(rows, a, b0, b1, out);
    case 6: return CountRow<6>(rows, a, b0, b1, out);
    case 7: return CountRow<7>(rows, a, b0, b1, out);
    default: return CountRow<8>(rows, a, b0, b1, out);
  }
}

}  // namespace tclvimbrae::kernels
