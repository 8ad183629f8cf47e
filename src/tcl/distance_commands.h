// The distance commands of the package: ::tclvimbrae::distances and
// ::tclvimbrae::replicate (the command procedures that init.cpp registers).
#ifndef TCLVIMBRAE_TCL_DISTANCE_COMMANDS_H
#define TCLVIMBRAE_TCL_DISTANCE_COMMANDS_H

#include "tcl/releases.h"

namespace tclvimbrae {

// ::tclvimbrae::distances ?options? sequences: the flattened distance
// matrix of the alignment.
int DistancesCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
// ::tclvimbrae::replicate ?options? columns: the flattened distance matrix
// of one bootstrap replicate, drawn as Ccode_DoBootstrap draws it.
int ReplicateCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_DISTANCE_COMMANDS_H
