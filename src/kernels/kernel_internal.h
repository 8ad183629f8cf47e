// Helpers shared by the kernel files, all of internal linkage: a kernel
// file built with its own target flags must not emit a shared inline
// function (std::min, std::popcount, ...) that the linker could pick for
// code built with other flags, or the reverse. Each kernel file includes
// this header once; what it does not use is never emitted.
#ifndef TCLVIMBRAE_KERNELS_KERNEL_INTERNAL_H
#define TCLVIMBRAE_KERNELS_KERNEL_INTERNAL_H

#include "kernel_api.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

// Marks a step a row's loop must have inlined: the compiler otherwise keeps
// the step of a pair of pairs as a call of its own (with the stack aligned
// again and the constants loaded again each time), which at one or two
// blocks a pair costs as much as the counting.
#if defined(__GNUC__) || defined(__clang__)
#define TCLVIMBRAE_STEP [[gnu::always_inline]] inline
#else
#define TCLVIMBRAE_STEP inline
#endif

namespace tclvimbrae::kernels {
namespace {

constexpr std::size_t Min(std::size_t x, std::size_t y) noexcept { return x < y ? x : y; }
constexpr std::size_t Max(std::size_t x, std::size_t y) noexcept { return x < y ? y : x; }

inline std::uint32_t Popcount(std::uint64_t x) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  return static_cast<std::uint32_t>(__builtin_popcountll(x));
#else
  std::uint32_t count = 0;
  for (; x != 0; x &= x - 1) ++count;
  return count;
#endif
}

// Calls f.template operator()<P>() with P = planes (0..8) as a constant.
template <class F>
void WithPlanes(unsigned planes, F&& f) noexcept {
  switch (planes) {
    case 0:
      return f.template operator()<0>();
    case 1:
      return f.template operator()<1>();
    case 2:
      return f.template operator()<2>();
    case 3:
      return f.template operator()<3>();
    case 4:
      return f.template operator()<4>();
    case 5:
      return f.template operator()<5>();
    case 6:
      return f.template operator()<6>();
    case 7:
      return f.template operator()<7>();
    default:
      return f.template operator()<8>();
  }
}

// The byte-by-byte count of a pair: the tail of every byte kernel.
inline PairCounts CountBytesOneByOne(const unsigned char* a, const unsigned char* b,
                                     std::size_t len) noexcept {
  std::uint32_t aligned = 0, identical = 0;
  for (std::size_t j = 0; j < len; ++j) {
    const bool both = a[j] != kGap && b[j] != kGap;
    aligned += both;
    identical += both && a[j] == b[j];
  }
  return {identical, aligned};
}

// The word-at-a-time recoded kernel (portable, and with popcnt).
template <unsigned Planes>
PairCounts CountPairWords(const std::uint64_t* a, const std::uint64_t* b, std::size_t g0,
                          std::size_t g1) noexcept {
  constexpr std::size_t kBlockWords = 4 * (Planes + 1);
  std::uint32_t aligned = 0, identical = 0;
  a += g0 * kBlockWords;
  b += g0 * kBlockWords;
  for (std::size_t g = g0; g < g1; ++g, a += kBlockWords, b += kBlockWords) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      const std::uint64_t both = a[lane] & b[lane];
      std::uint64_t differ = 0;
      for (unsigned t = 1; t <= Planes; ++t) differ |= a[4 * t + lane] ^ b[4 * t + lane];
      aligned += Popcount(both);
      identical += Popcount(both & ~differ);
    }
  }
  return {identical, aligned};
}

// Row a against rows b0..b1-1, one pair at a time with Pair<Planes>.
template <unsigned Planes, PairCounts (*Pair)(const std::uint64_t*, const std::uint64_t*,
                                              std::size_t, std::size_t) noexcept>
void CountRowPairwise(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
                      PairCounts* out) noexcept {
  const std::uint64_t* ra = rows.words + a * rows.row_words;
  const std::uint32_t lo = rows.lo[a], hi = rows.hi[a];
  for (std::size_t b = b0; b < b1; ++b) {
    const std::size_t g0 = Max(lo, rows.lo[b]);
    const std::size_t g1 = Min(hi, rows.hi[b]);
    out[b - b0] = g0 < g1 ? Pair(ra, rows.words + b * rows.row_words, g0, g1) : PairCounts{};
  }
}

inline void CountRowWords(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
                          PairCounts* out) noexcept {
  WithPlanes(rows.planes, [&]<unsigned P>() noexcept {
    CountRowPairwise<P, &CountPairWords<P>>(rows, a, b0, b1, out);
  });
}

#if defined(__AVX2__)
// ---- The 256-bit recoded kernel (AVX2 and AVX-512 files) -----------------
// Counts is how bits are counted and summed: into byte counters folded into
// 64-bit sums every Counts::kFlush blocks, or straight into 64-bit lanes.

// AVX2: bits counted with a nibble table (vpshufb) into bytes, the byte
// counts summed with vpsadbw. Each block adds at most 8 to a byte counter,
// so they are folded every 31 blocks (31 * 8 < 256).
struct NibbleCounts {
  static constexpr std::size_t kFlush = 31;
  static __m256i Add(__m256i sum, __m256i x) noexcept {
    const __m256i table = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4,  //
                                           0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4);
    const __m256i low = _mm256_set1_epi8(0x0F);
    const __m256i counts =
        _mm256_add_epi8(_mm256_shuffle_epi8(table, _mm256_and_si256(x, low)),
                        _mm256_shuffle_epi8(table, _mm256_and_si256(_mm256_srli_epi16(x, 4), low)));
    return _mm256_add_epi8(sum, counts);
  }
  static __m256i Fold(__m256i sum) noexcept { return _mm256_sad_epu8(sum, _mm256_setzero_si256()); }
};

#if defined(__AVX512VPOPCNTDQ__) && defined(__AVX512VL__)
// AVX-512: vpopcntq counts each 64-bit lane; the lanes never overflow.
struct LaneCounts {
  static constexpr std::size_t kFlush = std::size_t{1} << 30;
  static __m256i Add(__m256i sum, __m256i x) noexcept {
    return _mm256_add_epi64(sum, _mm256_popcnt_epi64(x));
  }
  static __m256i Fold(__m256i sum) noexcept { return sum; }
};
#endif

// The four 64-bit lanes of identical and aligned as one PairCounts each
// (both totals fit 32 bits: identical in the low half, aligned in the high
// half of a lane, the layout of PairCounts).
inline __m256i PackCounts(__m256i identical, __m256i aligned) noexcept {
  return _mm256_or_si256(identical, _mm256_slli_epi64(aligned, 32));
}

// Adds the counts of one block of a pair (row a's vectors at va, row b's
// at vb) to the counters al (aligned) and id (identical), as Counts adds.
template <class Counts, unsigned Planes>
TCLVIMBRAE_STEP void AddBlock(const __m256i* va, const __m256i* vb, __m256i& al,
                              __m256i& id) noexcept {
  const __m256i both = _mm256_and_si256(_mm256_load_si256(va), _mm256_load_si256(vb));
  __m256i differ = _mm256_setzero_si256();
  for (unsigned t = 1; t <= Planes; ++t) {
    differ = _mm256_or_si256(
        differ, _mm256_xor_si256(_mm256_load_si256(va + t), _mm256_load_si256(vb + t)));
  }
  al = Counts::Add(al, both);
  id = Counts::Add(id, _mm256_andnot_si256(differ, both));
}

// Counts blocks g0..g1-1 (g0 < g1) of a pair into *out.
template <class Counts, unsigned Planes>
TCLVIMBRAE_STEP void CountPairWide(const std::uint64_t* a, const std::uint64_t* b, std::size_t g0,
                                   std::size_t g1, PairCounts* out) noexcept {
  constexpr std::size_t kBlockWords = 4 * (Planes + 1);
  const __m256i zero = _mm256_setzero_si256();
  __m256i aligned = zero, identical = zero;
  const auto* va = reinterpret_cast<const __m256i*>(a + g0 * kBlockWords);
  const auto* vb = reinterpret_cast<const __m256i*>(b + g0 * kBlockWords);
  std::size_t left = g1 - g0;
  do {
    std::size_t steps = Min(left, Counts::kFlush);
    left -= steps;
    __m256i al = zero, id = zero;
    do {
      AddBlock<Counts, Planes>(va, vb, al, id);
      va += Planes + 1;
      vb += Planes + 1;
    } while (--steps != 0);
    aligned = _mm256_add_epi64(aligned, Counts::Fold(al));
    identical = _mm256_add_epi64(identical, Counts::Fold(id));
  } while (left != 0);
  const __m256i packed = PackCounts(identical, aligned);
  __m128i sum = _mm_add_epi64(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
  sum = _mm_add_epi64(sum, _mm_unpackhi_epi64(sum, sum));
  static_assert(sizeof(PairCounts) == 8 && offsetof(PairCounts, aligned) == 4);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), sum);
}

// Row a against two rows b and c at once over blocks g0..g1-1 (g0 < g1),
// the union of the two overlaps: outside its own overlap a pair has no
// aligned position, so the extra blocks add nothing. Row a's blocks are
// loaded once for both pairs.
template <class Counts, unsigned Planes>
TCLVIMBRAE_STEP void CountPairOfPairsWide(const std::uint64_t* a, const std::uint64_t* b,
                                          const std::uint64_t* c, std::size_t g0, std::size_t g1,
                                          PairCounts* out) noexcept {
  constexpr std::size_t kBlockWords = 4 * (Planes + 1);
  const __m256i zero = _mm256_setzero_si256();
  __m256i aligned_b = zero, identical_b = zero, aligned_c = zero, identical_c = zero;
  const auto* va = reinterpret_cast<const __m256i*>(a + g0 * kBlockWords);
  const auto* vb = reinterpret_cast<const __m256i*>(b + g0 * kBlockWords);
  const auto* vc = reinterpret_cast<const __m256i*>(c + g0 * kBlockWords);
  std::size_t left = g1 - g0;
  do {
    std::size_t steps = Min(left, Counts::kFlush);
    left -= steps;
    __m256i alb = zero, idb = zero, alc = zero, idc = zero;
    do {
      // (Row a's loads are the same for both; the compiler makes them once.)
      AddBlock<Counts, Planes>(va, vb, alb, idb);
      AddBlock<Counts, Planes>(va, vc, alc, idc);
      va += Planes + 1;
      vb += Planes + 1;
      vc += Planes + 1;
    } while (--steps != 0);
    aligned_b = _mm256_add_epi64(aligned_b, Counts::Fold(alb));
    identical_b = _mm256_add_epi64(identical_b, Counts::Fold(idb));
    aligned_c = _mm256_add_epi64(aligned_c, Counts::Fold(alc));
    identical_c = _mm256_add_epi64(identical_c, Counts::Fold(idc));
  } while (left != 0);
  // Lanes 0-1 of the sum for b, lanes 2-3 for c; one store writes both cells.
  const __m256i packed_b = PackCounts(identical_b, aligned_b);
  const __m256i packed_c = PackCounts(identical_c, aligned_c);
  const __m256i lo = _mm256_unpacklo_epi64(packed_b, packed_c);  // b0 c0 | b2 c2
  const __m256i hi = _mm256_unpackhi_epi64(packed_b, packed_c);  // b1 c1 | b3 c3
  const __m256i sum = _mm256_add_epi64(lo, hi);
  const __m128i total =
      _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), total);
}

// The counts of a pair over K blocks (row a's vectors at va, row b's at
// b): four lanes, each identical in its low half and aligned in its high
// half. (K is at most Counts::kFlush: the counters are not folded on the
// way.)
template <class Counts, unsigned Planes, unsigned K>
TCLVIMBRAE_STEP __m256i CountBlocks(const __m256i* va, const std::uint64_t* b) noexcept {
  static_assert(K <= Counts::kFlush);
  const auto* vb = reinterpret_cast<const __m256i*>(b);
  const __m256i zero = _mm256_setzero_si256();
  __m256i al = zero, id = zero;
  for (unsigned g = 0; g < K; ++g, va += Planes + 1, vb += Planes + 1) {
    AddBlock<Counts, Planes>(va, vb, al, id);
  }
  return PackCounts(Counts::Fold(id), Counts::Fold(al));
}

// Row a (its K blocks' vectors at va) against rows b, b + 1, ... four at a
// time while four are left before b1, over the same K blocks of each (the
// first at b's words + skip); returns the first row not counted. The four
// pairs' lanes are summed together and one store writes their cells.
template <class Counts, unsigned Planes, unsigned K>
TCLVIMBRAE_STEP std::size_t CountFours(const __m256i* va, const PlaneRows& rows, std::size_t b,
                                       std::size_t b1, std::size_t skip, PairCounts* out) noexcept {
  const std::size_t w = rows.row_words;
  for (; b + 4 <= b1; b += 4, out += 4) {
    const std::uint64_t* rb = rows.words + b * w + skip;
    const __m256i p0 = CountBlocks<Counts, Planes, K>(va, rb);
    const __m256i p1 = CountBlocks<Counts, Planes, K>(va, rb + w);
    const __m256i p2 = CountBlocks<Counts, Planes, K>(va, rb + 2 * w);
    const __m256i p3 = CountBlocks<Counts, Planes, K>(va, rb + 3 * w);
    // Lanes 0+1 and 2+3 of each pair side by side, then the halves added.
    const __m256i s01 =
        _mm256_add_epi64(_mm256_unpacklo_epi64(p0, p1), _mm256_unpackhi_epi64(p0, p1));
    const __m256i s23 =
        _mm256_add_epi64(_mm256_unpacklo_epi64(p2, p3), _mm256_unpackhi_epi64(p2, p3));
    const __m256i sum = _mm256_add_epi64(_mm256_permute2x128_si256(s01, s23, 0x20),
                                         _mm256_permute2x128_si256(s01, s23, 0x31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), sum);
  }
  return b;
}

template <class Counts, unsigned Planes>
void CountRowWide(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
                  PairCounts* out) noexcept {
  const std::uint64_t* ra = rows.words + a * rows.row_words;
  const std::uint32_t lo = rows.lo[a], hi = rows.hi[a];
  auto row = [&](std::size_t b) noexcept { return rows.words + b * rows.row_words; };
  std::size_t b = b0;
  if (rows.blocks <= 3 && lo < hi) {
    // So few blocks that skipping the ones outside the overlap costs more
    // (in mispredicted loop exits) than counting them. Four pairs at a
    // time over row a's blocks, their number a constant: no loop of
    // blocks, and a row a of one block held in registers.
    const std::size_t skip = lo * 4 * (Planes + 1);
    const auto* va = reinterpret_cast<const __m256i*>(ra + skip);
    if (hi - lo == 1) {
      __m256i ma[Planes + 1];
      for (unsigned t = 0; t <= Planes; ++t) ma[t] = _mm256_load_si256(va + t);
      b = CountFours<Counts, Planes, 1>(ma, rows, b, b1, skip, out + (b - b0));
    } else if (hi - lo == 2) {
      b = CountFours<Counts, Planes, 2>(va, rows, b, b1, skip, out + (b - b0));
    } else {
      b = CountFours<Counts, Planes, 3>(va, rows, b, b1, skip, out + (b - b0));
    }
    for (; b + 2 <= b1; b += 2)
      CountPairOfPairsWide<Counts, Planes>(ra, row(b), row(b + 1), lo, hi, out + (b - b0));
  }
  for (; b + 2 <= b1; b += 2) {
    const std::size_t g0 = Max(lo, Min(rows.lo[b], rows.lo[b + 1]));
    const std::size_t g1 = Min(hi, Max(rows.hi[b], rows.hi[b + 1]));
    if (g0 < g1) {
      CountPairOfPairsWide<Counts, Planes>(ra, row(b), row(b + 1), g0, g1, out + (b - b0));
    } else {
      out[b - b0] = out[b - b0 + 1] = PairCounts{};
    }
  }
  if (b < b1) {
    const std::size_t g0 = Max(lo, rows.lo[b]);
    const std::size_t g1 = Min(hi, rows.hi[b]);
    if (g0 < g1) {
      CountPairWide<Counts, Planes>(ra, row(b), g0, g1, out + (b - b0));
    } else {
      out[b - b0] = PairCounts{};
    }
  }
}

template <class Counts>
void CountRowWideAnyPlanes(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
                           PairCounts* out) noexcept {
  WithPlanes(rows.planes,
             [&]<unsigned P>() noexcept { CountRowWide<Counts, P>(rows, a, b0, b1, out); });
}
#endif  // __AVX2__

}  // namespace
}  // namespace tclvimbrae::kernels

#endif  // TCLVIMBRAE_KERNELS_KERNEL_INTERNAL_H
