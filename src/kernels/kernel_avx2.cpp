// The kernels with AVX2 (built with -mavx2, run only where the CPU reports
// AVX2): the recoded kernel, 256 positions per step with nibble-table bit
// counts, and the byte compare, 32 positions per step.
#include <immintrin.h>

#include "kernel_internal.h"

namespace tclvimbrae::kernels {
namespace {

std::uint32_t Sum64(__m256i x) noexcept {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si64(s) +
                                    _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
}

}  // namespace

void Avx2Rows(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
              PairCounts* out) noexcept {
  CountRowWideAnyPlanes<NibbleCounts>(rows, a, b0, b1, out);
}

PairCounts Avx2Bytes(const unsigned char* a, const unsigned char* b, std::size_t len) noexcept {
  const __m256i gap = _mm256_set1_epi8(static_cast<char>(kGap));
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_cmpeq_epi8(zero, zero);
  __m256i aligned = zero, identical = zero;
  std::size_t j = 0;
  // The byte accumulators count down by one per step (a compare gives -1),
  // so they are folded every 255 steps.
  while (j + 32 <= len) {
    const std::size_t steps = Min(255, (len - j) / 32);
    __m256i al8 = zero, id8 = zero;
    for (std::size_t s = 0; s < steps; ++s, j += 32) {
      const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + j));
      const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + j));
      const __m256i gaps = _mm256_or_si256(_mm256_cmpeq_epi8(va, gap), _mm256_cmpeq_epi8(vb, gap));
      const __m256i both = _mm256_andnot_si256(gaps, ones);
      al8 = _mm256_sub_epi8(al8, both);
      id8 = _mm256_sub_epi8(id8, _mm256_and_si256(both, _mm256_cmpeq_epi8(va, vb)));
    }
    aligned = _mm256_add_epi64(aligned, _mm256_sad_epu8(al8, zero));
    identical = _mm256_add_epi64(identical, _mm256_sad_epu8(id8, zero));
  }
  const PairCounts tail = CountBytesOneByOne(a + j, b + j, len - j);
  return {Sum64(identical) + tail.identical, Sum64(aligned) + tail.aligned};
}

}  // namespace tclvimbrae::kernels
