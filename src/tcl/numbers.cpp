// A Tcl value read as a double: a number of Tcl's own as it is, plain
// decimal text read straight, anything else by Tcl from a copy, so that the
// value itself keeps its representation.
#include "tcl/numbers.h"

#include <string_view>

#include "core/common/number_text.h"

namespace tclvimbrae {
namespace {

// Whether obj holds a number of Tcl's own: Tcl_GetDoubleFromObj reads it
// without a change of representation.
bool IsNumber(const Tcl_Obj* obj) noexcept {
  static const Tcl_ObjType* const types[] = {Tcl_GetObjType("double"), Tcl_GetObjType("int"),
                                             Tcl_GetObjType("wideInt"), Tcl_GetObjType("bignum")};
  if (obj->typePtr == nullptr) return false;
  for (const Tcl_ObjType* type : types) {
    if (type != nullptr && obj->typePtr == type) return true;
  }
  return false;
}

}  // namespace

int ReadDouble(Tcl_Obj* obj, double* value) noexcept {
  if (IsNumber(obj)) return Tcl_GetDoubleFromObj(nullptr, obj, value);
  Tcl_Size length = 0;
  const char* bytes = Tcl_GetStringFromObj(obj, &length);
  if (ReadPlainNumber(std::string_view(bytes, static_cast<std::size_t>(length)), *value)) {
    return TCL_OK;
  }
  // Tcl may store the parsed number in the object it reads, so the copy takes that change and obj
  // keeps its type.
  Tcl_Obj* copy = Tcl_NewStringObj(bytes, length);
  Tcl_IncrRefCount(copy);
  const int code = Tcl_GetDoubleFromObj(nullptr, copy, value);
  Tcl_DecrRefCount(copy);
  return code;
}

}  // namespace tclvimbrae
