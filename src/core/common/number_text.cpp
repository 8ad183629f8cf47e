// Reading a number written in the plain decimal form straight from its text:
// integers of up to 18 digits exactly, the rest correctly rounded through
// std::from_chars, anything else refused.
#include "core/common/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tclvimbrae {
namespace {

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The digits from p on; returns where they end.
const char* Digits(const char* p, const char* end) noexcept {
  while (p != end && IsDigit(*p)) ++p;
  return p;
}

// The integer of the digits [p, end), at most 18 of them.
double IntegerValue(const char* p, const char* end, bool negative) noexcept {
  std::uint64_t u = 0;
  for (; p != end; ++p) u = u * 10 + static_cast<std::uint64_t>(*p - '0');
  const double x = static_cast<double>(u);
  return negative && u != 0 ? -x : x;
}

}  // namespace

bool ReadPlainNumber(std::string_view text, double& value) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '-' || *p == '+')) ++p;
  const char* const number = p;  // what from_chars reads, without a "+"
  const char* const int_end = Digits(p, end);
  const auto int_digits = int_end - number;
  if (int_digits > 1 && *number == '0') return false;  // octal to some readers
  p = int_end;
  std::ptrdiff_t frac_digits = 0;
  const bool point = p != end && *p == '.';
  if (point) {
    const char* frac_end = Digits(p + 1, end);
    frac_digits = frac_end - (p + 1);
    p = frac_end;
  }
  if (int_digits + frac_digits == 0) return false;
  const bool exponent = p != end && (*p == 'e' || *p == 'E');
  if (exponent) {
    ++p;
    if (p != end && (*p == '-' || *p == '+')) ++p;
    const char* exp_end = Digits(p, end);
    if (exp_end == p) return false;
    p = exp_end;
  }
  if (p != end) return false;
  if (!point && !exponent) {
    if (int_digits > 18) return false;
    value = IntegerValue(number, int_end, negative);
    return true;
  }
  double x = 0.0;
  const char* from = negative ? number - 1 : number;
  const auto [ptr, ec] = std::from_chars(from, end, x, std::chars_format::general);
  if (ec != std::errc() || ptr != end) return false;
  if (x != 0.0 && !(std::fabs(x) >= std::numeric_limits<double>::min())) return false;
  if (std::isinf(x)) return false;
  value = x;
  return true;
}

}  // namespace tclvimbrae
