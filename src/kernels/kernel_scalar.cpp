// The portable kernels: plain C++, built with the default flags.
#include "kernel_internal.h"

namespace tclvimbrae::kernels {

void ScalarRows(const PlaneRows& rows, std::size_t a, std::size_t b0, std::size_t b1,
                PairCounts* out) noexcept {
  CountRowWords(rows, a, b0, b1, out);
}

PairCounts ScalarBytes(const unsigned char* a, const unsigned char* b, std::size_t len) noexcept {
  return CountBytesOneByOne(a, b, len);
}

}  // namespace tclvimbrae::kernels
