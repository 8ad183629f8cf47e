// The host of the tests of the package's Tcl side: an interpreter of the
// Tcl library itself, created as tclsh creates its own. (tcl_host.cpp is
// built without Tcl's stubs; the code under test reaches Tcl through them,
// as the loaded package does, once Tcl_InitStubs has been called on this
// interpreter.)
#ifndef TCLVIMBRAE_TESTS_TCL_TCL_HOST_H
#define TCLVIMBRAE_TESTS_TCL_TCL_HOST_H

#include <tcl.h>

namespace tclvimbrae::host {

// The process's interpreter, created on the first call.
Tcl_Interp* Interp();

}  // namespace tclvimbrae::host

#endif  // TCLVIMBRAE_TESTS_TCL_TCL_HOST_H
