/*
 * Makes one lasting Tcl interpreter that all callers share.
 */
#include "tcl/tcl_host.h"

namespace tclvimbrae::host {

Tcl_Interp* Interp() {
  static Tcl_Interp* const interp = [] {
    // Initializes the Tcl library, so must precede Tcl_CreateInterp.
    Tcl_FindExecutable(nullptr);
    return Tcl_CreateInterp();
  }();
  return interp;
}

}  // namespace tclvimbrae::host
