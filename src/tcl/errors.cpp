// The package's errors: a formatted message as a Tcl object (any length, cut
// short only when there is no memory), set as the result with the error
// code {TCLVIMBRAE kind ?detail?}.
#include "tcl/errors.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace tclvimbrae {

Tcl_Obj* Message(const char* format, ...) noexcept {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up args, so the second pass into the heap buffer needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  Tcl_Obj* message = nullptr;
  if (length < 0) {
    message = Tcl_NewStringObj(format, -1);
  } else if (static_cast<std::size_t>(length) < sizeof small) {
    // At most 511 characters get here, since the terminator takes the last byte; 512 goes to the
    // heap.
    message = Tcl_NewStringObj(small, length);
  } else {
    try {
      std::vector<char> large(static_cast<std::size_t>(length) + 1);
      std::vsnprintf(large.data(), large.size(), format, again);
      message = Tcl_NewStringObj(large.data(), length);
    } catch (const std::bad_alloc&) {
      message = Tcl_NewStringObj(small, -1);  // the message cut short
    }
  }
  va_end(again);
  return message;
}

int Fail(Tcl_Interp* interp, Tcl_Obj* message, const char* kind, const char* detail) noexcept {
  Tcl_SetObjResult(interp, message);
  // A null detail ends the argument list early, leaving the two-element code {TCLVIMBRAE kind}.
  Tcl_SetErrorCode(interp, "TCLVIMBRAE", kind, detail, static_cast<char*>(nullptr));
  return TCL_ERROR;
}

int Fail(Tcl_Interp* interp, const char* message, const char* kind, const char* detail) noexcept {
  return Fail(interp, Tcl_NewStringObj(message, -1), kind, detail);
}

}  // namespace tclvimbrae
