// ::tclvimbrae::bootstrap: the bootstrap support of an alignment's
// neighbour-joining tree in one call (the command procedure that init.cpp
// registers). The one command of the package that starts threads.
#ifndef TCLVIMBRAE_TCL_BOOTSTRAP_COMMAND_H
#define TCLVIMBRAE_TCL_BOOTSTRAP_COMMAND_H

#include "tcl/releases.h"

namespace tclvimbrae {

// ::tclvimbrae::bootstrap ?options? sequences ?names?: the reference tree in
// Newick with the supports of its splits as labels.
int BootstrapCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_BOOTSTRAP_COMMAND_H
