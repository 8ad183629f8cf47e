// What differs between the Tcl releases the library is built against.
#ifndef TCLVIMBRAE_COMPAT_H
#define TCLVIMBRAE_COMPAT_H

#include <tcl.h>

#include <climits>
#include <cstddef>

#if TCL_MAJOR_VERSION < 9
// Lengths and indices as Tcl hands them out.
typedef int Tcl_Size;
#endif

namespace tclvimbrae {

// The longest list this Tcl can hold. Tcl 8 keeps a list's elements in one
// block whose size in bytes must fit an unsigned int, after a header of four
// ints and a pointer; Tcl_NewListObj panics past this length.
#if TCL_MAJOR_VERSION < 9
inline constexpr std::size_t kMaxListLength =
    1 + (static_cast<std::size_t>(UINT_MAX) - (4 * sizeof(int) + sizeof(void*))) /
            sizeof(void*);
#else
inline constexpr std::size_t kMaxListLength =
    static_cast<std::size_t>(TCL_SIZE_MAX) / sizeof(void*);
#endif

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_COMPAT_H
