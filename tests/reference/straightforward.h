// What straightforward.cpp needs from byte_compare_avx2.cpp, the one file
// built with AVX2 enabled.
#ifndef STRAIGHTFORWARD_H
#define STRAIGHTFORWARD_H

#include <tcl.h>

#if TCL_MAJOR_VERSION < 9
typedef int Tcl_Size;  // lengths as Tcl hands them out
#endif

namespace straightforward {

// Whether this CPU (and OS) can run AVX2 code.
bool HaveAvx2();

// straightforward::ByteCompareAll sequences -- for every unordered pair of
// the equal-length sequences, counts the positions holding the same byte
// with plain 32-byte AVX2 compares; returns the sum over all pairs. The
// least work any all-pairs count can do, as a yardstick.
int ByteCompareAll(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

}  // namespace straightforward

#endif  // STRAIGHTFORWARD_H
