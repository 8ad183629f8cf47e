// A Tcl value read as a double, as Tcl_GetDoubleFromObj reads it, without
// changing the value's internal representation: a matrix of strings (read
// from a file, say) is read as fast as one of numbers, and stays strings.
#ifndef TCLVIMBRAE_TCL_NUMBERS_H
#define TCLVIMBRAE_TCL_NUMBERS_H

#include "tcl/releases.h"

namespace tclvimbrae {

// Sets *value to obj's value and returns TCL_OK, or TCL_ERROR (no message)
// for what Tcl_GetDoubleFromObj refuses. Numbers are read from their
// internal representation; text in the plain decimal form
// (ReadPlainNumber) straight from its bytes; any other text by Tcl, from a
// copy of its string.
int ReadDouble(Tcl_Obj* obj, double* value) noexcept;

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_NUMBERS_H
