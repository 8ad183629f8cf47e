// The word-at-a-time recoded kernel, shared by the portable build and the
// build with the popcnt instruction (each includes this file once, inside an
// anonymous namespace, with its own compiler flags).
#ifndef TCLVIMBRAE_KERNEL_SCALAR_IMPL_H
#define TCLVIMBRAE_KERNEL_SCALAR_IMPL_H


#include "pairkernels.h"

namespace tclvimbrae::detail {
namespace {

// Helpers of internal linkage: a kernel file built with its own target
// flags must not emit a shared inline function (std::min, std::popcount, ...)
// that the linker could pick for the other files, or the reverse.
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

template <unsigned Planes>
PairCounts CountPairWords(const std::uint64_t* a, const std::uint64_t* b,
                          std::size_t g0, std::size_t g1) noexcept {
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

template <unsigned Planes>
void CountRowWords(const PlaneRows& rows, std::size_t a, std::size_t b0,
                   std::size_t b1, PairCounts* out) noexcept {
  const std::uint64_t* ra = rows.words + a * rows.row_words;
  const std::uint32_t lo = rows.lo[a], hi = rows.hi[a];
  for (std::size_t b = b0; b < b1; ++b) {
    const std::size_t g0 = Max(lo, rows.lo[b]);
    const std::size_t g1 = Min(hi, rows.hi[b]);
    out[b - b0] = g0 < g1 ? CountPairWords<Planes>(ra, rows.words + b * rows.row_words, g0, g1)
                          : PairCounts{};
  }
}

void CountRowWordsAnyPlanes(const PlaneRows& rows, std::size_t a, std::size_t b0,
                            std::size_t b1, PairCounts* out) noexcept {
  switch (rows.planes) {
    case 0: return CountRowWords<0>(rows, a, b0, b1, out);
    case 1: return CountRowWords<1>(rows, a, b0, b1, out);
    case 2: return CountRowWords<2>(rows, a, b0, b1, out);
    case 3: return CountRowWords<3>(rows, a, b0, b1, out);
    case 4: return CountRowWords<4>(rows, a, b0, b1, out);
    case 5: return CountRowWords<5>(rows, a, b0, b1, out);
    case 6: return CountRowWords<6>(rows, a, b0, b1, out);
    case 7: return CountRowWords<7>(rows, a, b0, b1, out);
    default: return CountRowWords<8>(rows, a, b0, b1, out);
  }
}

}  // namespace
}  // namespace tclvimbrae::detail

#endif  // TCLVIMBRAE_KERNEL_SCALAR_IMPL_H
