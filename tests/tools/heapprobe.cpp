// A test-only Tcl extension for `make check-leaks`: `heapprobe::inuse`
// returns the bytes that the C allocator has handed out and not had back
// (glibc's mallinfo2: in-use heap blocks plus mapped blocks). Tcl draws its
// object and small-block pools from that allocator, so a leaked object,
// which no leak checker sees as a block of its own, still makes this grow.
#include <malloc.h>
#include <tcl.h>

namespace {

int InUse(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, "");
    return TCL_ERROR;
  }
  const struct mallinfo2 info = mallinfo2();
  Tcl_SetObjResult(interp,
                   Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(info.uordblks + info.hblkhd)));
  return TCL_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int Heapprobe_Init(Tcl_Interp* interp) {
  if (Tcl_InitStubs(interp, TCL_VERSION, 0) == nullptr) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "::heapprobe::inuse", InUse, nullptr, nullptr);
  return TCL_OK;
}
