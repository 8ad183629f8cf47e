// A test-only Tcl extension:
//   ::asyncprobe::during script command ?arg ...?
// marks an asynchronous handler, then calls the command (the words as
// given, no substitution). At the first point where Tcl or the command
// runs pending handlers, the handler evaluates script once, at global
// level (the interpreter's result and error code are then put back as they
// were). `::asyncprobe::where` lists, for every script run so far,
// "inside" when it ran before the command returned, else "outside". With
// it a test does from inside a long call what a signal handler might:
// change values the call was given, or cancel it.
#include <tcl.h>

#if TCL_MAJOR_VERSION < 9
typedef int Tcl_Size;
#endif

#if defined(_WIN32)
#define ASYNCPROBE_EXPORT __declspec(dllexport)
#else
#define ASYNCPROBE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

struct Probe {
  Tcl_AsyncHandler handler = nullptr;
  Tcl_Obj* script = nullptr;
  Tcl_Interp* interp = nullptr;
  bool inside = false;       // the command of `during` is running
  Tcl_Obj* where = nullptr;  // a list: "inside" or "outside", one per run
};
Probe g_probe;  // tests run one interpreter a process

int Run(ClientData, Tcl_Interp* interp, int code) {
  if (g_probe.script == nullptr) return code;
  Tcl_Interp* target = interp != nullptr ? interp : g_probe.interp;
  Tcl_Obj* script = g_probe.script;
  g_probe.script = nullptr;
  Tcl_InterpState state = Tcl_SaveInterpState(target, code);
  Tcl_EvalObjEx(target, script, TCL_EVAL_GLOBAL);
  Tcl_DecrRefCount(script);
  if (g_probe.where == nullptr) {
    g_probe.where = Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(g_probe.where);
  }
  Tcl_ListObjAppendElement(nullptr, g_probe.where,
                           Tcl_NewStringObj(g_probe.inside ? "inside" : "outside", -1));
  return Tcl_RestoreInterpState(target, state);
}

int During(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc < 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "script command ?arg ...?");
    return TCL_ERROR;
  }
  if (g_probe.handler == nullptr) g_probe.handler = Tcl_AsyncCreate(Run, nullptr);
  if (g_probe.script != nullptr) Tcl_DecrRefCount(g_probe.script);
  g_probe.script = objv[1];
  Tcl_IncrRefCount(g_probe.script);
  g_probe.interp = interp;
  g_probe.inside = true;
  Tcl_AsyncMark(g_probe.handler);
  const int code = Tcl_EvalObjv(interp, objc - 2, objv + 2, 0);
  g_probe.inside = false;
  return code;
}

int Where(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, "");
    return TCL_ERROR;
  }
  Tcl_SetObjResult(interp, g_probe.where != nullptr ? g_probe.where : Tcl_NewListObj(0, nullptr));
  return TCL_OK;
}

}  // namespace

extern "C" ASYNCPROBE_EXPORT int Asyncprobe_Init(Tcl_Interp* interp) {
  if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "::asyncprobe::during", During, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "::asyncprobe::where", Where, nullptr, nullptr);
  return TCL_OK;
}
