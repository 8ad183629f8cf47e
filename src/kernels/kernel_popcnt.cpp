// The word-at-a-time recoded kernel built with the popcnt instruction
// (-mpopcnt): run only where the CPU reports it.
#include "kernel_internal.h"

namespace tclvimbrae::kernels {

void PopcntRows(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
                PairCounts* out) noexcept {
  CountRowWords(rows, a, b0, b1, out);
}

}  // namespace tclvimbrae::kernels
