// How the package's commands report an error: a message of their own, the
// error code {TCLVIMBRAE kind ?detail?} that a script can trap, and a
// guard that turns whatever the core throws into such an error, so that
// nothing that throws crosses into Tcl.
#ifndef TCLVIMBRAE_TCL_ERRORS_H
#define TCLVIMBRAE_TCL_ERRORS_H

#include <exception>
#include <new>

#include "tcl/memory.h"
#include "tcl/releases.h"

namespace tclvimbrae {

// A new string object from a printf format. (Tcl_ObjPrintf would do, but
// the stubs table of Tcl 8.4, which the Tcl 8 build loads into, lacks it.)
Tcl_Obj* Message(const char* format, ...) noexcept
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Sets message as the result and the error code; returns TCL_ERROR.
int Fail(Tcl_Interp* interp, Tcl_Obj* message, const char* kind,
         const char* detail = nullptr) noexcept;
int Fail(Tcl_Interp* interp, const char* message, const char* kind,
         const char* detail = nullptr) noexcept;

// Runs a command body, turning anything it throws into a Tcl error:
// std::bad_alloc into the MEMORY error with `no_memory` as its message
// (a block past what Tcl's allocator can give at once says so instead).
template <typename Body>
int Guarded(Tcl_Interp* interp, const char* no_memory, Body&& body) noexcept {
  try {
    return body();
  } catch (const BlockTooLarge& e) {
    return Fail(interp, e.what(), "MEMORY");
  } catch (const std::bad_alloc&) {
    return Fail(interp, no_memory, "MEMORY");
  } catch (const std::exception& e) {
    return Fail(interp, e.what(), "INTERNAL");
  } catch (...) {
    return Fail(interp, "internal error", "INTERNAL");
  }
}

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_ERRORS_H
