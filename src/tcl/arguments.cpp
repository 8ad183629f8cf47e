#include "tcl/arguments.h"

#include "core/size_limits.h"
#include "tcl/errors.h"

namespace tclvimbrae {
namespace {

// A size or index for a message ("%lld").
long long Wide(std::size_t n) noexcept { return static_cast<long long>(n); }
#define WIDE "%lld"

// Takes the string of every element of `elems` as a view into the element
// (Tcl keeps a string alive while its object lives; the reader holds every
// element for the call), and insists that all have the byte length of
// element 0.
// `what` names an element in the message ("sequence", "column"), `plural`
// the whole ("aligned sequences", "alignment columns").
int TakeStrings(Tcl_Interp* interp, Tcl_Size count, Tcl_Obj* const* elems,
                const char* what, const char* plural, RowViews& out) {
  out.resize(static_cast<std::size_t>(count));
  for (Tcl_Size i = 0; i < count; ++i) {
    Tcl_Size length = 0;
    const char* bytes = Tcl_GetStringFromObj(elems[i], &length);
    out[i] = std::string_view(bytes, static_cast<std::size_t>(length));
    if (out[i].size() != out[0].size()) {
      return Fail(interp,
                  Message("%s " WIDE " is " WIDE " byte%s long, but %s 0 is " WIDE
                                ": %s must all have the same length",
                                what, Wide(static_cast<std::size_t>(i)), Wide(out[i].size()),
                                out[i].size() == 1 ? "" : "s", what, Wide(out[0].size()),
                                plural),
                  "LENGTH");
    }
  }
  return TCL_OK;
}

}  // namespace

int CheckResultSize(Tcl_Interp* interp, std::size_t n, const char* what) noexcept {
  if (FitsSquare(n, kMaxListLength)) return TCL_OK;
  return Fail(interp,
              Message("too many %s: " WIDE " %s give a result of " WIDE " x " WIDE
                            " elements, more than the " WIDE " that a Tcl list can hold",
                            what, Wide(n), what, Wide(n), Wide(n),
                            Wide(kMaxListLength)),
              "LIMIT");
}

int CheckPositions(Tcl_Interp* interp, std::size_t positions, const char* what) noexcept {
  if (FitsPositions(positions)) return TCL_OK;
  return Fail(interp,
              Message("too long an alignment: " WIDE " %s, more than the " WIDE
                            " positions that can be counted",
                            Wide(positions), what, Wide(kMaxPositions)),
              "LIMIT");
}

int ReadAlignment(Tcl_Interp* interp, Tcl_Obj* list, Layout layout, Alignment& out) {
  const bool rows = layout == Layout::kRows;
  Tcl_Size count = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(interp, list, &count, &elems) != TCL_OK) {
    return TCL_ERROR;
  }
  out.view = AlignmentView{{}, 0, 0, layout};
  if (count == 0) return TCL_OK;
  Tcl_Size first = 0;
  Tcl_GetStringFromObj(elems[0], &first);
  const auto sequences = static_cast<std::size_t>(rows ? count : first);
  if (CheckResultSize(interp, sequences, "sequences") != TCL_OK) return TCL_ERROR;
  if (CheckPositions(interp, static_cast<std::size_t>(rows ? first : count),
                     rows ? "bytes per sequence" : "columns") != TCL_OK) {
    return TCL_ERROR;
  }
  const int taken =
      rows ? TakeStrings(interp, count, elems, "sequence", "aligned sequences", out.strings)
           : TakeStrings(interp, count, elems, "column", "alignment columns", out.strings);
  if (taken != TCL_OK) return TCL_ERROR;
  out.held.Hold(count, elems);
  out.view = AlignmentView{out.strings, sequences,
                           static_cast<std::size_t>(rows ? first : count), layout};
  return TCL_OK;
}


}  // namespace tclvimbrae
