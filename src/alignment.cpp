/*
 * Two scoring functions for raw strings and the plain byte loop that backs the second; the
 * triangle only gets its storage here.
 */
#include "alignment.h"

namespace tclvimbrae {

double SeqMatch(const char* a, const char* b, int len) noexcept {
  int count = 0;
  for (int j = 0; j < len; ++j) {
    if (static_cast<unsigned char>(a[j]) != kGap && a[j] == b[j]) ++count;
  }
  return static_cast<double>(count);
}

double SeqMatch2(const char* a, const char* b, int len) noexcept {
  // Must come before the cast to size_t, where a length of -1 would turn into a huge count.
  if (len <= 0) return 0.0;
  const PairCounts c =
      CountPairScalar(reinterpret_cast<const unsigned char*>(a),
                      reinterpret_cast<const unsigned char*>(b),
                      static_cast<std::size_t>(len));
  return PercentIdentity(c);
}

std::size_t ResidueCount(std::string_view s) noexcept {
  std::size_t count = 0;
  for (const char ch : s) count += static_cast<unsigned char>(ch) != kGap;
  return count;
}

PairCounts CountPairScalar(const unsigned char* a, const unsigned char* b,
                           std::size_t len) noexcept {
  std::uint32_t aligned = 0;
  std::uint32_t identical = 0;
  for (std::size_t j = 0; j < len; ++j) {
    // For "A.C" against "AGG" the gap drops the middle position, leaving aligned 2 and identical
    // 1, which PercentIdentity turns into 50.
    const bool both = a[j] != kGap && b[j] != kGap;
    aligned += both;
    identical += both && a[j] == b[j];
  }
  return {identical, aligned};
}

PairTriangle::PairTriangle(std::size_t n, std::pmr::memory_resource* mr)
    : n_(n), cells_(n < 2 ? 0 : n * (n - 1) / 2, mr) {}

}  // namespace tclvimbrae
