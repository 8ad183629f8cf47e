// The alignment commands of the package (the command procedures that
// init.cpp registers).
#ifndef TCLVIMBRAE_TCL_ALIGNMENT_COMMANDS_H
#define TCLVIMBRAE_TCL_ALIGNMENT_COMMANDS_H

#include "tcl/releases.h"

namespace tclvimbrae {

// Ccode_Pairwise2 sequences: the flattened matrix of percent identities.
int Ccode_Pairwise2(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
// Ccode_Pairwise sequences: the record of every ordered pair.
int Ccode_Pairwise(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
// Ccode_DoBootstrap columns: the distance matrix of one bootstrap replicate.
int Ccode_DoBootstrap(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
// ::tclvimbrae::seed value: reseeds the calling thread's generator.
int SeedCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
// ::tclvimbrae::kernel ?name?: the calling thread's pair kernel, chosen by
// name if given.
int KernelCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_ALIGNMENT_COMMANDS_H
