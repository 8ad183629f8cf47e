// Neighbour joining's row scans (see nj_scan.h): a portable one and, on
// x86-64 processors that have it, one in AVX2.
#include "core/trees/nj_scan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace tclvimbrae {
namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Two lanes of doubles and of counts (the compilers' vector extensions: an
// SSE2 or NEON register each). Each lane keeps the least Q of its cells and
// how many reach it, without a branch.
using Lanes = double __attribute__((vector_size(16)));
using Counts = std::int64_t __attribute__((vector_size(16)));
using FloatPair = float __attribute__((vector_size(8)));

// Two cells as doubles.
inline Lanes LoadTwo(const double* d) noexcept {
  Lanes x;
  std::memcpy(&x, d, sizeof x);
  return x;
}
inline Lanes LoadTwo(const float* d) noexcept {
  FloatPair x;
  std::memcpy(&x, d, sizeof x);
  return __builtin_convertvector(x, Lanes);
}

// The lesser of q and least in each lane, as q < least ? q : least.
inline Lanes Lesser(Lanes q, Lanes least, Counts below) noexcept {
#if defined(__SSE2__)
  (void)below;
  return _mm_min_pd(q, least);
#else
  return below ? q : least;
#endif
}

template <class Cell>
inline void Step(const Cell* d, const double* sums, Lanes m, Lanes rs, Lanes& least,
                 Counts& count) noexcept {
  const Lanes dj = LoadTwo(d);
  Lanes sj;
  std::memcpy(&sj, sums, sizeof sj);
  const Lanes q = m * dj - (rs + sj);
  const Counts below = q < least;   // -1 where q is less
  const Counts equal = q == least;  // -1 where q is the same
  least = Lesser(q, least, below);
  // 1 where below, one more where equal (the two never meet).
  count = (count & ~below) - (equal | below);
}

// The least Q of a row's lanes and how many pairs reach it, taken lane by
// lane and then pair by pair for the row's tail.
struct LeastTally {
  double best = kInfinity;
  std::uint32_t n = 0;
  void Take(double q, std::int64_t c) noexcept {
    if (q < best) {
      best = q;
      n = 0;
    }
    if (q == best) n += static_cast<std::uint32_t>(c);
  }
  RowLeast Result() const noexcept {
    return best == kInfinity ? RowLeast{kInfinity, 0} : RowLeast{best, n};
  }
};

template <class Cell>
RowLeast ScanRow(const Cell* d, const double* sums, std::size_t length, double m,
                 double rs) noexcept {
  // Four pairs of lanes, so that the comparisons of one do not wait for
  // those of the one before.
  constexpr std::size_t kWays = 4;
  const Lanes mm = {m, m}, rr = {rs, rs};
  Lanes least[kWays];
  Counts count[kWays];
  for (std::size_t w = 0; w < kWays; ++w) {
    least[w] = Lanes{kInfinity, kInfinity};
    count[w] = Counts{0, 0};
  }
  std::size_t j = 0;
  for (; j + 2 * kWays <= length; j += 2 * kWays) {
    for (std::size_t w = 0; w < kWays; ++w) {
      Step(d + j + 2 * w, sums + j + 2 * w, mm, rr, least[w], count[w]);
    }
  }
  LeastTally tally;
  for (std::size_t w = 0; w < kWays; ++w) {
    tally.Take(least[w][0], count[w][0]);
    tally.Take(least[w][1], count[w][1]);
  }
  for (; j < length; ++j) tally.Take(m * static_cast<double>(d[j]) - (rs + sums[j]), 1);
  return tally.Result();
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same in four lanes of an AVX register, on processors that have AVX2
// (the comparisons, the lesser and the counts as ScanRow has them, lane by
// lane: the same least and count). Floats are widened four at a time.
using Lanes4 = double __attribute__((vector_size(32)));
using Counts4 = std::int64_t __attribute__((vector_size(32)));
using Floats4 = float __attribute__((vector_size(16)));

template <class Cell>
__attribute__((target("avx2"))) RowLeast ScanRowAvx2(const Cell* d, const double* sums,
                                                     std::size_t length, double m,
                                                     double rs) noexcept {
  constexpr std::size_t kWays = 4;
  const Lanes4 mm = {m, m, m, m}, rr = {rs, rs, rs, rs};
  Lanes4 least[kWays];
  Counts4 count[kWays];
  for (std::size_t w = 0; w < kWays; ++w) {
    least[w] = Lanes4{kInfinity, kInfinity, kInfinity, kInfinity};
    count[w] = Counts4{0, 0, 0, 0};
  }
  std::size_t j = 0;
  for (; j + 4 * kWays <= length; j += 4 * kWays) {
    for (std::size_t w = 0; w < kWays; ++w) {
      Lanes4 dj, sj;
      if constexpr (sizeof(Cell) == sizeof(float)) {
        Floats4 f;
        std::memcpy(&f, d + j + 4 * w, sizeof f);
        dj = _mm256_cvtps_pd(f);
      } else {
        std::memcpy(&dj, d + j + 4 * w, sizeof dj);
      }
      std::memcpy(&sj, sums + j + 4 * w, sizeof sj);
      const Lanes4 q = mm * dj - (rr + sj);
      const Counts4 below = q < least[w];
      const Counts4 equal = q == least[w];
      least[w] = _mm256_min_pd(q, least[w]);
      count[w] = (count[w] & ~below) - (equal | below);
    }
  }
  LeastTally tally;
  for (std::size_t w = 0; w < kWays; ++w) {
    for (int l = 0; l < 4; ++l) tally.Take(least[w][l], count[w][l]);
  }
  for (; j < length; ++j) tally.Take(m * static_cast<double>(d[j]) - (rs + sums[j]), 1);
  return tally.Result();
}
#endif

template <class Cell>
ScanRowFn<Cell> Best() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  if (__builtin_cpu_supports("avx2")) return ScanRowAvx2<Cell>;
#endif
  return ScanRow<Cell>;
}

}  // namespace

ScanRowFn<double> BestScanRow(const double*) noexcept { return Best<double>(); }
ScanRowFn<float> BestScanRow(const float*) noexcept { return Best<float>(); }

}  // namespace tclvimbrae
