// The word-at-a-time recoded kernel built with the popcnt instruction
// (-mpopcnt): run only where the CPU reports it.
#include "kernel_scalar_impl.h"

namespace tclvimbrae::detail {
RowKernel PopcntRowKernel() noexcept { return &CountRowWordsAnyPlanes; }
}  // namespace tclvimbrae::detail
