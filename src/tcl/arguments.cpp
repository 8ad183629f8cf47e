#include "tcl/arguments.h"

#include "core/size_limits.h"
#include "tcl/errors.h"
#include "tcl/memory.h"

namespace tclvimbrae {
namespace {

// A size or index for a message ("%lld").
long long Wide(std::size_t n) noexcept { return static_cast<long long>(n); }
#define WIDE "%lld"

// The error of element i, `size` bytes long where element 0 is `first`.
int LengthError(Tcl_Interp* interp, const char* what, const char* plural, std::size_t i,
                std::size_t size, std::size_t first) noexcept {
  return Fail(interp,
              Message("%s " WIDE " is " WIDE " byte%s long, but %s 0 is " WIDE
                      ": %s must all have the same length",
                      what, Wide(i), Wide(size), size == 1 ? "" : "s", what, Wide(first),
                      plural),
              "LENGTH");
}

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
      return LengthError(interp, what, plural, static_cast<std::size_t>(i), out[i].size(),
                         out[0].size());
    }
  }
  return TCL_OK;
}

// Asks for the memory of elems[i] ahead of its use: the object, and its
// bytes once the object has come.
inline void PrefetchElement(Tcl_Obj* const* elems, Tcl_Size i, Tcl_Size count) noexcept {
#if defined(__GNUC__)
  constexpr Tcl_Size kObjects = 16, kBytes = 8;
  if (i + kObjects < count) __builtin_prefetch(elems[i + kObjects]);
  if (i + kBytes < count && elems[i + kBytes]->bytes != nullptr) {
    __builtin_prefetch(elems[i + kBytes]->bytes);
  }
#else
  (void)elems, (void)i, (void)count;
#endif
}

// The `n` rows of a list of columns of n bytes each, made in one pass over
// the columns (row j holds byte j of every column), into out.rows, which
// out.strings then views; insists, as TakeStrings does, that every column
// has the byte length of column 0.
int TransposeColumns(Tcl_Interp* interp, Tcl_Size count, Tcl_Obj* const* elems, std::size_t n,
                     Alignment& out) {
  const auto length = static_cast<std::size_t>(count);
  out.rows.resize(Times(n, length));
  char* const rows = out.rows.data();
  for (Tcl_Size i = 0; i < count; ++i) {
    PrefetchElement(elems, i, count);
    Tcl_Size size = 0;
    const char* bytes = Tcl_GetStringFromObj(elems[i], &size);
    if (static_cast<std::size_t>(size) != n) {
      return LengthError(interp, "column", "alignment columns", static_cast<std::size_t>(i),
                         static_cast<std::size_t>(size), n);
    }
    for (std::size_t j = 0; j < n; ++j) rows[j * length + static_cast<std::size_t>(i)] = bytes[j];
  }
  out.strings.resize(n);
  for (std::size_t j = 0; j < n; ++j) out.strings[j] = std::string_view(rows + j * length, length);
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
  if (!rows && sequences <= kFewSequences) {
    // Rows of their own: nothing of the list is held or viewed.
    if (TransposeColumns(interp, count, elems, sequences, out) != TCL_OK) return TCL_ERROR;
    out.view = AlignmentView{out.strings, sequences, static_cast<std::size_t>(count),
                             Layout::kRows};
    return TCL_OK;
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
