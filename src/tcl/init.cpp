// Package initialisation: the command table, and the one exported function.

#include "core/common/exception_storage.h"
#include "tcl/alignment_commands.h"
#include "tcl/bootstrap_command.h"
#include "tcl/distance_commands.h"
#include "tcl/neighbour_commands.h"
#include "tcl/releases.h"
#include "tcl/tree_commands.h"

#if defined(_WIN32)
#define TCLVIMBRAE_EXPORT __declspec(dllexport)
#else
#define TCLVIMBRAE_EXPORT __attribute__((visibility("default")))
#endif

#ifndef TCLVIMBRAE_VERSION
#error "TCLVIMBRAE_VERSION (the package version) is set by the build"
#endif

extern "C" TCLVIMBRAE_EXPORT int Tclvimbrae_Init(Tcl_Interp* interp);

namespace {

using namespace tclvimbrae;

struct CommandRow {
  const char* name;
  Tcl_ObjCmdProc* proc;
};

constexpr CommandRow kCommands[] = {
    {"Ccode_DoBootstrap", Ccode_DoBootstrap},
    {"Ccode_Pairwise", Ccode_Pairwise},
    {"Ccode_Pairwise2", Ccode_Pairwise2},
    {"::tclvimbrae::seed", SeedCommand},
    {"::tclvimbrae::distances", DistancesCommand},
    {"::tclvimbrae::replicate", ReplicateCommand},
    {"::tclvimbrae::kernel", KernelCommand},
    {"::tclvimbrae::nj", NjCommand},
    {"::tclvimbrae::supports", SupportsCommand},
    {"::tclvimbrae::bootstrap", BootstrapCommand},
    {"::tclvimbrae::neighbours", NeighboursCommand},
    {"::tclvimbrae::clusters", ClustersCommand},
    {"::tclvimbrae::weights", WeightsCommand},
};

}  // namespace

// Package initialisation: binds Tcl's stubs table, provides the package
// and creates the commands in this interpreter.
extern "C" int Tclvimbrae_Init(Tcl_Interp* interp) {
  const char* version = Tcl_InitStubs(interp, tclvimbrae::kTclRequired, 0);
  if (version == nullptr) return TCL_ERROR;
  NoteTclVersion(version);
  // The interpreter's thread has the C++ runtime's exception state made
  // now, not first when std::bad_alloc is thrown for want of memory.
  MakeExceptionStorage();
  // Provided first: where the interpreter has another version of the
  // package already, the load fails with Tcl's message and makes no command.
  if (Tcl_PkgProvideEx(interp, "tclvimbrae", TCLVIMBRAE_VERSION, nullptr) != TCL_OK) {
    return TCL_ERROR;
  }
  for (const CommandRow& row : kCommands) {
    Tcl_CreateObjCommand(interp, row.name, row.proc, nullptr, nullptr);
  }
  return TCL_OK;
}
