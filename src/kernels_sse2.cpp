// The recoded kernel with SSE2: 128 positions per step, bits counted by
// SWAR arithmetic into bytes, the byte counts summed with psadbw.
#include <emmintrin.h>


#include "pairkernels.h"

namespace tclvimbrae::detail {
namespace {

// Helpers of internal linkage: a kernel file built with its own target
// flags must not emit a shared inline function (std::min, std::popcount, ...)
// that the linker could pick for the other files, or the reverse.
constexpr std::size_t Min(std::size_t x, std::size_t y) noexcept { return x < y ? x : y; }
constexpr std::size_t Max(std::size_t x, std::size_t y) noexcept { return x < y ? y : x; }

// Per-byte bit counts (0..8) of x.
inline __m128i ByteCounts(__m128i x) noexcept {
  const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
  x = _mm_sub_epi8(x, _mm_and_si128(_mm_srli_epi16(x, 1), m1));
  x = _mm_add_epi8(_mm_and_si128(x, m2), _mm_and_si128(_mm_srli_epi16(x, 2), m2));
  return _mm_and_si128(_mm_add_epi8(x, _mm_srli_epi16(x, 4)), m4);
}

inline std::uint32_t Sum64(__m128i x) noexcept {
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(x)) +
         static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(x, x)));
}

template <unsigned Planes>
PairCounts CountPair(const std::uint64_t* a, const std::uint64_t* b, std::size_t g0,
                     std::size_t g1) noexcept {
  constexpr std::size_t kBlockWords = 4 * (Planes + 1);
  // Each step adds at most 2 * 8 to a byte of the byte accumulators, so
  // they are folded into the 64-bit sums every 15 blocks (15 * 16 < 256).
  constexpr std::size_t kFlush = 15;
  const __m128i zero = _mm_setzero_si128();
  __m128i aligned = zero, identical = zero;
  a += g0 * kBlockWords;
  b += g0 * kBlockWords;
  std::size_t g = g0;
  while (g < g1) {
    const std::size_t stop = Min(g1, g + kFlush);
    __m128i al8 = zero, id8 = zero;
    for (; g < stop; ++g, a += kBlockWords, b += kBlockWords) {
      for (std::size_t half = 0; half < 4; half += 2) {
        const auto* va = reinterpret_cast<const __m128i*>(a + half);
        const auto* vb = reinterpret_cast<const __m128i*>(b + half);
        const __m128i both = _mm_and_si128(_mm_load_si128(va), _mm_load_si128(vb));
        __m128i differ = zero;
        for (unsigned t = 1; t <= Planes; ++t) {
          differ = _mm_or_si128(differ, _mm_xor_si128(_mm_load_si128(va + 2 * t),
                                                      _mm_load_si128(vb + 2 * t)));
        }
        al8 = _mm_add_epi8(al8, ByteCounts(both));
        id8 = _mm_add_epi8(id8, ByteCounts(_mm_andnot_si128(differ, both)));
      }
    }
    aligned = _mm_add_epi64(aligned, _mm_sad_epu8(al8, zero));
    identical = _mm_add_epi64(identical, _mm_sad_epu8(id8, zero));
  }
  return {Sum64(identical), Sum64(aligned)};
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

void CountRowAnyPlanes(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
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

}  // namespace

RowKernel Sse2RowKernel() noexcept { return &CountRowAnyPlanes; }

}  // namespace tclvimbrae::detail
