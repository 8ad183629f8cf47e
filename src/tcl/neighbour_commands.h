// ::tclvimbrae::neighbours, ::tclvimbrae::clusters and ::tclvimbrae::weights:
// the neighbour pairs of an alignment (identity at least -min), and the
// clusters and sequence weights made of them.
#ifndef TCLVIMBRAE_TCL_NEIGHBOUR_COMMANDS_H
#define TCLVIMBRAE_TCL_NEIGHBOUR_COMMANDS_H

#include "tcl/releases.h"

namespace tclvimbrae {

int NeighboursCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int ClustersCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
int WeightsCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_NEIGHBOUR_COMMANDS_H
