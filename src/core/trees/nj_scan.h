// Neighbour joining's scan of a row of the triangle for its least Q, over
// distances kept as doubles or, while every one of them is a float exactly,
// as floats (half the bytes to read; Q is computed in double from the same
// values either way, so that both give the same least and count).
#ifndef TCLVIMBRAE_CORE_NJ_SCAN_H
#define TCLVIMBRAE_CORE_NJ_SCAN_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tclvimbrae {

// The least Q of a row's cells and how many of them reach it (0 when every
// Q is +inf).
struct RowLeast {
  double q;
  std::uint32_t count;
};

// The scan of the cells d[0..length) of a row whose node's sum is rs, the
// columns' sums being sums[0..length) (-inf for a slot that has left, which
// makes its Q +inf), m being r - 2: Q = m d - (rs + sum).
template <class Cell>
using ScanRowFn = RowLeast (*)(const Cell* d, const double* sums, std::size_t length, double m,
                               double rs) noexcept;

// The scan for this processor (AVX2 where it has it).
ScanRowFn<double> BestScanRow(const double*) noexcept;
ScanRowFn<float> BestScanRow(const float*) noexcept;

// Whether x is a float exactly (and so can be kept as one).
inline bool IsFloat(double x) noexcept {
  return std::fabs(x) <= std::numeric_limits<float>::max() &&
         static_cast<double>(static_cast<float>(x)) == x;
}

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_NJ_SCAN_H
