// The distance commands of the package: ::tclvimbrae::distances and
// ::tclvimbrae::replicate (the command procedures that init.cpp registers).
#ifndef TCLVIMBRAE_TCL_DISTANCE_COMMANDS_H
#define TCLVIMBRAE_TCL_DISTANCE_COMMANDS_H

#include "core/distances.h"
#include "tcl/releases.h"

namespace tclvimbrae {

// ::tclvimbrae::distances ?options? sequences: the flattened distance
// matrix of the alignment.
int DistancesCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
// ::tclvimbrae::replicate ?options? columns: the flattened distance matrix
// of one bootstrap replicate, drawn as Ccode_DoBootstrap draws it.
int ReplicateCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

// Reads a -measure value (aligned or shorter, or a unique prefix) into out;
// otherwise Tcl's lookup error (TCL LOOKUP INDEX measure) and TCL_ERROR.
// The distance commands' and ::tclvimbrae::bootstrap's.
int ReadMeasure(Tcl_Interp* interp, Tcl_Obj* value, DistanceMeasure& out);
// Reads a -correction value (none, poisson, kimura or jc) into out, or
// fails as ReadMeasure does (TCL LOOKUP INDEX correction).
int ReadCorrection(Tcl_Interp* interp, Tcl_Obj* value, Correction& out);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_DISTANCE_COMMANDS_H
