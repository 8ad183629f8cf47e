// The kernels with AVX-512 (built with -mavx512f -mavx512bw -mavx512vl
// -mavx512vpopcntdq -mpopcnt, run only where the CPU reports all of them):
// the recoded kernel of the AVX2 file with each 64-bit lane counted by
// vpopcntq, and the byte compare, 64 positions per step into mask
// registers, the tail through a masked load.
#include <immintrin.h>

#include "kernel_internal.h"

namespace tclvimbrae::kernels {

void Avx512Rows(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
                PairCounts* out) noexcept {
  CountRowWideAnyPlanes<LaneCounts>(rows, a, b0, b1, out);
}

PairCounts Avx512Bytes(const unsigned char* a, const unsigned char* b, std::size_t len) noexcept {
  const __m512i gap = _mm512_set1_epi8(static_cast<char>(kGap));
  std::uint64_t aligned = 0, identical = 0;
  auto step = [&](__m512i va, __m512i vb, __mmask64 valid) noexcept {
    const __mmask64 both =
        valid & ~(_mm512_cmpeq_epi8_mask(va, gap) | _mm512_cmpeq_epi8_mask(vb, gap));
    aligned += static_cast<std::uint64_t>(_mm_popcnt_u64(both));
    identical += static_cast<std::uint64_t>(_mm_popcnt_u64(both & _mm512_cmpeq_epi8_mask(va, vb)));
  };
  std::size_t j = 0;
  for (; j + 64 <= len; j += 64)
    step(_mm512_loadu_si512(a + j), _mm512_loadu_si512(b + j), ~__mmask64{0});
  if (j < len) {
    const __mmask64 valid = (std::uint64_t{1} << (len - j)) - 1;  // len - j < 64
    step(_mm512_maskz_loadu_epi8(valid, a + j), _mm512_maskz_loadu_epi8(valid, b + j), valid);
  }
  return {static_cast<std::uint32_t>(identical), static_cast<std::uint32_t>(aligned)};
}

}  // namespace tclvimbrae::kernels
