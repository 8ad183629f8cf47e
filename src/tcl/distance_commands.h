// The distance commands of the package: ::tclvimbrae::distances and
// ::tclvimbrae::replicate (the command procedures that init.cpp registers).
#ifndef TCLVIMBRAE_TCL_DISTANCE_COMMANDS_H
#define TCLVIMBRAE_TCL_DISTANCE_COMMANDS_H

#include <span>
#include <string_view>

#include "core/distances/pair_values.h"
#include "core/counting/text_bytes.h"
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

// Reads a -gaps value (every byte of it a gap) into rules.
int ReadGaps(Tcl_Interp* interp, Tcl_Obj* value, TextRules& rules);
// The engine's byte for every byte of `strings` under `rules` into out; or
// the ALPHABET error and TCL_ERROR when no byte is left to stand for the
// residue ".".
int EngineTable(Tcl_Interp* interp, const TextRules& rules,
                std::span<const std::string_view> strings, ByteTable& out);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_DISTANCE_COMMANDS_H
