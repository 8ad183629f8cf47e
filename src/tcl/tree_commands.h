// The tree commands of the package: ::tclvimbrae::nj and
// ::tclvimbrae::supports (the command procedures that init.cpp registers).
#ifndef TCLVIMBRAE_TCL_TREE_COMMANDS_H
#define TCLVIMBRAE_TCL_TREE_COMMANDS_H

#include "tcl/releases.h"

namespace tclvimbrae {

// ::tclvimbrae::nj matrix ?names?: the neighbour-joining tree, in Newick.
int NjCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
// ::tclvimbrae::supports ?-counts? ?-splits? ?--? reference replicates
int SupportsCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_TREE_COMMANDS_H
