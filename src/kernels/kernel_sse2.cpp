// The kernels with SSE2: the recoded kernel, 128 positions per step with
// bits counted by SWAR arithmetic into bytes, the byte counts summed with
// psadbw; and the byte compare, 16 positions per step.
#include <emmintrin.h>

#include "kernel_internal.h"

namespace tclvimbrae::kernels {
namespace {

// Per-byte bit counts (0..8) of x.
__m128i ByteCounts(__m128i x) noexcept {
  const __m128i m1 = _mm_set1_epi8(0x55), m2 = _mm_set1_epi8(0x33), m4 = _mm_set1_epi8(0x0F);
  x = _mm_sub_epi8(x, _mm_and_si128(_mm_srli_epi16(x, 1), m1));
  x = _mm_add_epi8(_mm_and_si128(x, m2), _mm_and_si128(_mm_srli_epi16(x, 2), m2));
  return _mm_and_si128(_mm_add_epi8(x, _mm_srli_epi16(x, 4)), m4);
}

std::uint32_t Sum64(__m128i x) noexcept {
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
          differ = _mm_or_si128(
              differ, _mm_xor_si128(_mm_load_si128(va + 2 * t), _mm_load_si128(vb + 2 * t)));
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

}  // namespace

void Sse2Rows(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
              PairCounts* out) noexcept {
  WithPlanes(rows.planes, [&]<unsigned P>() noexcept {
    CountRowPairwise<P, &CountPair<P>>(rows, a, b0, b1, out);
  });
}

PairCounts Sse2Bytes(const unsigned char* a, const unsigned char* b, std::size_t len) noexcept {
  const __m128i gap = _mm_set1_epi8(static_cast<char>(kGap));
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_cmpeq_epi8(zero, zero);
  __m128i aligned = zero, identical = zero;
  std::size_t j = 0;
  // The byte accumulators count down by one per step, folded every 255.
  while (j + 16 <= len) {
    const std::size_t steps = Min(255, (len - j) / 16);
    __m128i al8 = zero, id8 = zero;
    for (std::size_t s = 0; s < steps; ++s, j += 16) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + j));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + j));
      const __m128i gaps = _mm_or_si128(_mm_cmpeq_epi8(va, gap), _mm_cmpeq_epi8(vb, gap));
      const __m128i both = _mm_andnot_si128(gaps, ones);
      al8 = _mm_sub_epi8(al8, both);
      id8 = _mm_sub_epi8(id8, _mm_and_si128(both, _mm_cmpeq_epi8(va, vb)));
    }
    aligned = _mm_add_epi64(aligned, _mm_sad_epu8(al8, zero));
    identical = _mm_add_epi64(identical, _mm_sad_epu8(id8, zero));
  }
  const PairCounts tail = CountBytesOneByOne(a + j, b + j, len - j);
  return {Sum64(identical) + tail.identical, Sum64(aligned) + tail.aligned};
}

}  // namespace tclvimbrae::kernels
