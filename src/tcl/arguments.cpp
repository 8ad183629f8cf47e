// The alignment argument of every command read into views of its strings
// (held for the call), its shape and the limits checked before any work,
// the columns of few sequences packed as they are handed out, and the
// engine's byte table for text with gaps and case of its own.
#include "tcl/arguments.h"

#include <algorithm>
#include <optional>

#include "core/common/size_limits.h"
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
                      what, Wide(i), Wide(size), size == 1 ? "" : "s", what, Wide(first), plural),
              "LENGTH");
}

// Takes the string of every element of `elems` as a view into the element
// (Tcl keeps a string alive while its object lives; the reader holds every
// element for the call), and insists that all have the byte length of
// element 0.
// `what` names an element in the message ("sequence", "column"), `plural`
// the whole ("aligned sequences", "alignment columns").
int TakeStrings(Tcl_Interp* interp, Tcl_Size count, Tcl_Obj* const* elems, const char* what,
                const char* plural, RowViews& out) {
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

// The string of obj and its length: the one it has, without a call, or
// else the one Tcl makes.
inline const char* StringOf(Tcl_Obj* obj, Tcl_Size& length) noexcept {
  if (obj->bytes != nullptr) {
    length = obj->length;
    return obj->bytes;
  }
  return Tcl_GetStringFromObj(obj, &length);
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
                      what, Wide(n), what, Wide(n), Wide(n), Wide(kMaxListLength)),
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

int ReadShape(Tcl_Interp* interp, Tcl_Obj* list, Layout layout, ListShape& out, Result result) {
  const bool rows = layout == Layout::kRows;
  out = ListShape{};
  if (Tcl_ListObjGetElements(interp, list, &out.count, &out.elems) != TCL_OK) {
    return TCL_ERROR;
  }
  if (out.count == 0) return TCL_OK;
  Tcl_Size first = 0;
  Tcl_GetStringFromObj(out.elems[0], &first);
  out.sequences = static_cast<std::size_t>(rows ? out.count : first);
  out.positions = static_cast<std::size_t>(rows ? first : out.count);
  if (result == Result::kSquare && CheckResultSize(interp, out.sequences, "sequences") != TCL_OK) {
    return TCL_ERROR;
  }
  return CheckPositions(interp, out.positions, rows ? "bytes per sequence" : "columns");
}

ColumnObjects::ColumnObjects(Tcl_Interp* interp, Tcl_Obj* list, const ListShape& shape) noexcept
    : interp_(interp), list_(list), count_(shape.count), n_(shape.sequences) {
  Tcl_IncrRefCount(list_);
}

ColumnObjects::~ColumnObjects() { Tcl_DecrRefCount(list_); }

std::size_t ColumnObjects::Next(std::span<std::uint64_t> out) {
  if (failed_ || next_ == count_) return 0;
  Tcl_Size count = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(interp_, list_, &count, &elems) != TCL_OK || count != count_) {
    // A list held cannot change its value, only its representation: the
    // list parser's error or a count of its own can only be Tcl's fault.
    failed_ = true;
    if (count != count_) Fail(interp_, "the column list changed during the call", "INTERNAL");
    return 0;
  }
  switch (n_) {
    case 1:
      return Pack<1>(elems, out);
    case 2:
      return Pack<2>(elems, out);
    case 3:
      return Pack<3>(elems, out);
    case 4:
      return Pack<4>(elems, out);
    case 5:
      return Pack<5>(elems, out);
    case 6:
      return Pack<6>(elems, out);
    case 7:
      return Pack<7>(elems, out);
    default:
      break;
  }
  return Pack<kFewSequences>(elems, out);
}

// The next columns, N bytes each, packed into out.
template <std::size_t N>
std::size_t ColumnObjects::Pack(Tcl_Obj* const* elems, std::span<std::uint64_t> out) {
  const Tcl_Size first = next_;
  const Tcl_Size last =
      first + std::min<Tcl_Size>(count_ - first, static_cast<Tcl_Size>(out.size()));
  Tcl_Size size = 0;
  for (Tcl_Size i = first; i < last; ++i) {
    PrefetchElement(elems, i, count_);
    const auto* bytes = reinterpret_cast<const unsigned char*>(StringOf(elems[i], size));
    if (static_cast<std::size_t>(size) != N) {
      failed_ = true;
      LengthError(interp_, "column", "alignment columns", static_cast<std::size_t>(i),
                  static_cast<std::size_t>(size), N);
      return 0;
    }
    std::uint64_t word = 0;
    for (std::size_t j = 0; j < N; ++j) word |= std::uint64_t{bytes[j]} << (8 * j);
    out[static_cast<std::size_t>(i - first)] = word;
  }
  next_ = last;
  return static_cast<std::size_t>(last - first);
}

int ReadAlignment(Tcl_Interp* interp, Tcl_Obj* list, Layout layout, Alignment& out, Result result) {
  const bool rows = layout == Layout::kRows;
  ListShape shape;
  out.view = AlignmentView{{}, 0, 0, layout};
  if (ReadShape(interp, list, layout, shape, result) != TCL_OK) return TCL_ERROR;
  const Tcl_Size count = shape.count;
  Tcl_Obj** const elems = shape.elems;
  if (count == 0) return TCL_OK;
  const std::size_t sequences = shape.sequences;
  if (!rows && sequences <= kFewSequences) {
    // Rows of their own: nothing of the list is held or viewed.
    if (TransposeColumns(interp, count, elems, sequences, out) != TCL_OK) return TCL_ERROR;
    out.view =
        AlignmentView{out.strings, sequences, static_cast<std::size_t>(count), Layout::kRows};
    return TCL_OK;
  }
  const int taken =
      rows ? TakeStrings(interp, count, elems, "sequence", "aligned sequences", out.strings)
           : TakeStrings(interp, count, elems, "column", "alignment columns", out.strings);
  if (taken != TCL_OK) return TCL_ERROR;
  out.held.Hold(count, elems);
  out.view = AlignmentView{out.strings, sequences, shape.positions, layout};
  return TCL_OK;
}

int EngineTable(Tcl_Interp* interp, const TextRules& rules,
                std::span<const std::string_view> strings, ByteTable& out) {
  const std::optional<ByteTable> table = EngineBytes(rules, strings);
  if (!table) {
    return Fail(interp,
                "no byte is left to stand for the residue \".\": with no gap byte and "
                "case significant, the alignment holds every one of the 256 byte values",
                "ALPHABET");
  }
  out = *table;
  return TCL_OK;
}

}  // namespace tclvimbrae
