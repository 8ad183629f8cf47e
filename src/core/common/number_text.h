// Numbers in their plainest decimal form, read straight from text.
#ifndef TCLVIMBRAE_CORE_NUMBER_TEXT_H
#define TCLVIMBRAE_CORE_NUMBER_TEXT_H

#include <string_view>

namespace tclvimbrae {

// Reads text as a double when it is written in the plain form whose value
// every reader agrees on, Tcl's included: an optional sign, then either an
// integer of 1 to 18 digits without a leading zero (read as the integer,
// so "-0" is 0), or digits with a point and/or an exponent, the integer
// part without a leading zero ("0.5", "12.", ".5", "1e-3", "-2.5E+7"),
// whose value is a normal double or 0 (correctly rounded). Returns false,
// leaving value alone, for anything else: other forms (blanks, hex, octal,
// digit separators, words such as Inf) and values out of that range are
// for the caller's own reader.
bool ReadPlainNumber(std::string_view text, double& value) noexcept;

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_NUMBER_TEXT_H
