// The recoded kernel with AVX2 (built with -mavx2, run only where the CPU
// reports AVX2): 256 positions per step, bits counted with a nibble table
// (vpshufb) into bytes, the byte counts summed with vpsadbw. Also the plain
// byte-compare kernel, the baseline the recoded ones are measured against.
#include <immintrin.h>

#include <cstddef>

#include "pairkernels.h"

namespace tclvimbrae::detail {
namespace {

// Helpers of internal linkage: a kernel file built with its own target
// flags must not emit a shared inline function (std::min, std::popcount, ...)
// that the linker could pick for the other files, or the reverse.
constexpr std::size_t Min(std::size_t x, std::size_t y) noexcept { return x < y ? x : y; }
constexpr std::size_t Max(std::size_t x, std::size_t y) noexcept { return x < y ? y : x; }

// Per-byte bit counts (0..8) of x.
inline __m256i ByteCounts(__m256i x) noexcept {
  const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                         0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0F);
  return _mm256_add_epi8(
      _mm256_shuffle_epi8(table, _mm256_and_si256(x, low)),
      _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), low)));
}

inline std::uint32_t Sum64(__m256i x) noexcept {
  const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
  return static_cast<std::uint32_t>(_mm_cvtsi128_si64(s) +
                                    _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s)));
}

// Counts blocks g0..g1-1 (g0 < g1) of a pair into *out.
template <unsigned Planes>
inline void CountPair(const std::uint64_t* a, const std::uint64_t* b, std::size_t g0,
                      std::size_t g1, PairCounts* out) noexcept {
  constexpr std::size_t kBlockWords = 4 * (Planes + 1);
  // Each block adds at most 8 to a byte of the byte accumulators, so they
  // are folded into the 64-bit sums every 31 blocks (31 * 8 < 256).
  constexpr std::size_t kFlush = 31;
  const __m256i zero = _mm256_setzero_si256();
  __m256i aligned = zero, identical = zero;
  const auto* va = reinterpret_cast<const __m256i*>(a + g0 * kBlockWords);
  const auto* vb = reinterpret_cast<const __m256i*>(b + g0 * kBlockWords);
  std::size_t left = g1 - g0;
  do {
    std::size_t steps = left < kFlush ? left : kFlush;
    left -= steps;
    __m256i al8 = zero, id8 = zero;
    do {
      const __m256i both = _mm256_and_si256(_mm256_load_si256(va), _mm256_load_si256(vb));
      __m256i differ = zero;
      for (unsigned t = 1; t <= Planes; ++t) {
        differ = _mm256_or_si256(
            differ, _mm256_xor_si256(_mm256_load_si256(va + t), _mm256_load_si256(vb + t)));
      }
      al8 = _mm256_add_epi8(al8, ByteCounts(both));
      id8 = _mm256_add_epi8(id8, ByteCounts(_mm256_andnot_si256(differ, both)));
      va += Planes + 1;
      vb += Planes + 1;
    } while (--steps != 0);
    aligned = _mm256_add_epi64(aligned, _mm256_sad_epu8(al8, zero));
    identical = _mm256_add_epi64(identical, _mm256_sad_epu8(id8, zero));
  } while (left != 0);
  // Both totals fit 32 bits, so each 64-bit lane can carry the identical
  // count in its low half and the aligned count in its high half: the
  // layout of PairCounts, summed and stored in one go.
  const __m256i packed = _mm256_or_si256(identical, _mm256_slli_epi64(aligned, 32));
  __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
  sum = _mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum));
  static_assert(sizeof(PairCounts) == 8 && offsetof(PairCounts, aligned) == 4);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), sum);
}

// Row a against two rows b and c at once over blocks g0..g1-1 (g0 < g1),
// the union of the two overlaps: outside its own overlap a pair has no
// aligned position, so the extra blocks add nothing. Row a's blocks are
// loaded once for both pairs.
template <unsigned Planes>
inline void CountPairOfPairs(const std::uint64_t* a, const std::uint64_t* b,
                             const std::uint64_t* c, std::size_t g0, std::size_t g1,
                             PairCounts* out) noexcept {
  constexpr std::size_t kBlockWords = 4 * (Planes + 1);
  constexpr std::size_t kFlush = 31;
  const __m256i zero = _mm256_setzero_si256();
  __m256i aligned_b = zero, identical_b = zero, aligned_c = zero, identical_c = zero;
  const auto* va = reinterpret_cast<const __m256i*>(a + g0 * kBlockWords);
  const auto* vb = reinterpret_cast<const __m256i*>(b + g0 * kBlockWords);
  const auto* vc = reinterpret_cast<const __m256i*>(c + g0 * kBlockWords);
  std::size_t left = g1 - g0;
  do {
    std::size_t steps = left < kFlush ? left : kFlush;
    left -= steps;
    __m256i al8b = zero, id8b = zero, al8c = zero, id8c = zero;
    do {
      const __m256i ma = _mm256_load_si256(va);
      const __m256i both_b = _mm256_and_si256(ma, _mm256_load_si256(vb));
      const __m256i both_c = _mm256_and_si256(ma, _mm256_load_si256(vc));
      __m256i differ_b = zero, differ_c = zero;
      for (unsigned t = 1; t <= Planes; ++t) {
        const __m256i pa = _mm256_load_si256(va + t);
        differ_b = _mm256_or_si256(differ_b, _mm256_xor_si256(pa, _mm256_load_si256(vb + t)));
        differ_c = _mm256_or_si256(differ_c, _mm256_xor_si256(pa, _mm256_load_si256(vc + t)));
      }
      al8b = _mm256_add_epi8(al8b, ByteCounts(both_b));
      id8b = _mm256_add_epi8(id8b, ByteCounts(_mm256_andnot_si256(differ_b, both_b)));
      al8c = _mm256_add_epi8(al8c, ByteCounts(both_c));
      id8c = _mm256_add_epi8(id8c, ByteCounts(_mm256_andnot_si256(differ_c, both_c)));
      va += Planes + 1;
      vb += Planes + 1;
      vc += Planes + 1;
    } while (--steps != 0);
    aligned_b = _mm256_add_epi64(aligned_b, _mm256_sad_epu8(al8b, zero));
    identical_b = _mm256_add_epi64(identical_b, _mm256_sad_epu8(id8b, zero));
    aligned_c = _mm256_add_epi64(aligned_c, _mm256_sad_epu8(al8c, zero));
    identical_c = _mm256_add_epi64(identical_c, _mm256_sad_epu8(id8c, zero));
  } while (left != 0);
  // Lanes 0-1 of the sum for b, lanes 2-3 for c, each lane the packed
  // counts; one store writes both cells.
  const __m256i packed_b = _mm256_or_si256(identical_b, _mm256_slli_epi64(aligned_b, 32));
  const __m256i packed_c = _mm256_or_si256(identical_c, _mm256_slli_epi64(aligned_c, 32));
  const __m256i lo = _mm256_unpacklo_epi64(packed_b, packed_c);  // b0 c0 | b2 c2
  const __m256i hi = _mm256_unpackhi_epi64(packed_b, packed_c);  // b1 c1 | b3 c3
  const __m256i sum = _mm256_add_epi64(lo, hi);
  const __m128i total = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), total);
}

template <unsigned Planes>
void CountRow(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
              PairCounts* out) noexcept {
  const std::uint64_t* ra = rows.words + a * rows.row_words;
  const std::uint32_t lo = rows.lo[a], hi = rows.hi[a];
  std::size_t b = b0;
  if (rows.blocks <= 3 && lo < hi) {
    // So few blocks that skipping the ones outside the overlap costs more
    // (in mispredicted loop exits) than counting them.
    for (; b + 2 <= b1; b += 2)
      CountPairOfPairs<Planes>(ra, rows.words + b * rows.row_words,
                               rows.words + (b + 1) * rows.row_words, lo, hi, out + (b - b0));
  }
  for (; b + 2 <= b1; b += 2) {
    const std::size_t g0 = Max(lo, Min(rows.lo[b], rows.lo[b + 1]));
    const std::size_t g1 = Min(hi, Max(rows.hi[b], rows.hi[b + 1]));
    if (g0 < g1) {
      CountPairOfPairs<Planes>(ra, rows.words + b * rows.row_words,
                               rows.words + (b + 1) * rows.row_words, g0, g1, out + (b - b0));
    } else {
      out[b - b0] = out[b - b0 + 1] = PairCounts{};
    }
  }
  if (b < b1) {
    const std::size_t g0 = Max(lo, rows.lo[b]);
    const std::size_t g1 = Min(hi, rows.hi[b]);
    if (g0 < g1) {
      CountPair<Planes>(ra, rows.words + b * rows.row_words, g0, g1, out + (b - b0));
    } else {
      out[b - b0] = PairCounts{};
    }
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

RowKernel Avx2RowKernel() noexcept { return &CountRowAnyPlanes; }

PairCounts Avx2CountPairBytes(const unsigned char* a, const unsigned char* b,
                              std::size_t len) noexcept {
  const __m256i gap = _mm256_set1_epi8(static_cast<char>(kGap));
  const __m256i zero = _mm256_setzero_si256();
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
      const __m256i both = _mm256_andnot_si256(gaps, _mm256_cmpeq_epi8(zero, zero));
      al8 = _mm256_sub_epi8(al8, both);
      id8 = _mm256_sub_epi8(id8, _mm256_and_si256(both, _mm256_cmpeq_epi8(va, vb)));
    }
    aligned = _mm256_add_epi64(aligned, _mm256_sad_epu8(al8, zero));
    identical = _mm256_add_epi64(identical, _mm256_sad_epu8(id8, zero));
  }
  const PairCounts tail = CountPairScalar(a + j, b + j, len - j);
  return {Sum64(identical) + tail.identical, Sum64(aligned) + tail.aligned};
}

}  // namespace tclvimbrae::detail
