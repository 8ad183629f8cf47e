// The portable recoded kernel: plain C++, built with the default flags.
#include "kernel_scalar_impl.h"

namespace tclvimbrae::detail {
RowKernel ScalarRowKernel() noexcept { return &CountRowWordsAnyPlanes; }
}  // namespace tclvimbrae::detail
