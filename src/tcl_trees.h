// The tree commands of the package: ::tclvimbrae::nj and
// ::tclvimbrae::supports.
#ifndef TCLVIMBRAE_TCL_TREES_H
#define TCLVIMBRAE_TCL_TREES_H

#include <tcl.h>

namespace tclvimbrae {

// Creates the tree commands in interp; TCL_OK.
int RegisterTreeCommands(Tcl_Interp* interp);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_TREES_H
