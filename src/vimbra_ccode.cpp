// The Tcl face of tclvimbrae: package initialisation, the command table,
// the reader of the alignment argument, and the command procedures, each
// reading its argument, having every pair counted and its result built
// (tcl_results.h).
//
// Every command runs its body inside Guarded(): the core may throw
// std::bad_alloc (an alignment too large for the memory at hand), and
// nothing that throws may cross into Tcl. A result that Tcl cannot have
// the memory for becomes the MEMORY error too, with everything let go; a
// cancelled evaluation ends the call with Tcl's own error.

#include <cstdint>
#include <exception>
#include <memory_resource>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "alignment.h"
#include "bootstrap.h"
#include "compat.h"
#include "counting.h"
#include "size_limits.h"
#include "tcl_errors.h"
#include "tcl_memory.h"
#include "tcl_results.h"
#include "tcl_trees.h"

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

using tclvimbrae::AlignmentView;
using tclvimbrae::Layout;
using tclvimbrae::ResultStatus;
using tclvimbrae::TclMemoryResource;

using RowViews = std::pmr::vector<std::string_view>;

using tclvimbrae::Fail;
using tclvimbrae::Message;

// A size or index for a message ("%lld").
long long Wide(std::size_t n) noexcept { return static_cast<long long>(n); }
#define WIDE "%lld"

int OutOfMemory(Tcl_Interp* interp) noexcept {
  return Fail(interp, "not enough memory for an alignment of this size", "MEMORY");
}

// Runs a command body, turning anything it throws into a Tcl error.
template <typename Body>
int Guarded(Tcl_Interp* interp, Body&& body) noexcept {
  return tclvimbrae::Guarded(interp, "not enough memory for an alignment of this size",
                             std::forward<Body>(body));
}

int EmptyResult(Tcl_Interp* interp) noexcept {
  Tcl_SetObjResult(interp, Tcl_NewListObj(0, nullptr));
  return TCL_OK;
}

// Refuses, before any work, a result of n x n cells that no Tcl list can
// hold: Tcl would panic (and take the host down) trying to build it.
int CheckResultSize(Tcl_Interp* interp, std::size_t n, const char* what) noexcept {
  if (tclvimbrae::FitsSquare(n, tclvimbrae::kMaxListLength)) return TCL_OK;
  return Fail(interp,
              Message("too many %s: " WIDE " %s give a result of " WIDE " x " WIDE
                            " elements, more than the " WIDE " that a Tcl list can hold",
                            what, Wide(n), what, Wide(n), Wide(n),
                            Wide(tclvimbrae::kMaxListLength)),
              "LIMIT");
}

// Refuses, before any work, an alignment of more positions than the core's
// 32-bit counts can take (only Tcl 9's strings and lists can be that long).
// `what` says what the positions are: "columns", "bytes per sequence".
int CheckPositions(Tcl_Interp* interp, std::size_t positions, const char* what) noexcept {
  if (tclvimbrae::FitsPositions(positions)) return TCL_OK;
  return Fail(interp,
              Message("too long an alignment: " WIDE " %s, more than the " WIDE
                            " positions that can be counted",
                            Wide(positions), what, Wide(tclvimbrae::kMaxPositions)),
              "LIMIT");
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

// Holds a reference to each element of the argument list for the call, so
// that the strings read from them stay alive whatever an asynchronous
// handler run during the call does to the list (even to its element array).
class HeldElements {
 public:
  explicit HeldElements(std::pmr::memory_resource* mr) : objs_(mr) {}
  HeldElements(const HeldElements&) = delete;
  HeldElements& operator=(const HeldElements&) = delete;
  ~HeldElements() {
    for (Tcl_Obj* obj : objs_) Tcl_DecrRefCount(obj);
  }
  void Hold(Tcl_Size count, Tcl_Obj* const* elems) {
    objs_.assign(elems, elems + count);
    for (Tcl_Obj* obj : objs_) Tcl_IncrRefCount(obj);
  }

 private:
  std::pmr::vector<Tcl_Obj*> objs_;
};

// The alignment argument as read: the strings and the view over them.
struct Alignment {
  explicit Alignment(std::pmr::memory_resource* mr) : strings(mr), held(mr) {}
  RowViews strings;
  AlignmentView view;
  HeldElements held;
};

// Reads objv[1] as the alignment: a list of aligned sequences (kRows) or of
// alignment columns (kColumns), every element as long as element 0, and a
// result of n x n cells that a Tcl list can hold. An empty list gives a
// view of no sequence and no column. TCL_ERROR leaves the message (usage,
// the list parser's, LIMIT or LENGTH) in interp.
int ReadAlignment(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], Layout layout,
                  Alignment& out) {
  const bool rows = layout == Layout::kRows;
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, rows ? "sequences" : "columns");
    return TCL_ERROR;
  }
  Tcl_Size count = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(interp, objv[1], &count, &elems) != TCL_OK) {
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

// The Tcl outcome of a result builder.
int Outcome(Tcl_Interp* interp, ResultStatus status) noexcept {
  switch (status) {
    case ResultStatus::kSet:
      return TCL_OK;
    case ResultStatus::kNoMemory:
      return OutOfMemory(interp);
    case ResultStatus::kStopped:
      break;
  }
  return TCL_ERROR;
}

int Ccode_Pairwise2(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return Guarded(interp, [&] {
    Alignment input(&mr);
    if (ReadAlignment(interp, objc, objv, Layout::kRows, input) != TCL_OK) return TCL_ERROR;
    if (input.view.n == 0) return EmptyResult(interp);
    return Outcome(interp, tclvimbrae::SetFlatMatrixResult(
                               interp, input.view, {}, tclvimbrae::FlatValue::kPercentIdentity,
                               &mr));
  });
}

int Ccode_Pairwise(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return Guarded(interp, [&] {
    Alignment input(&mr);
    if (ReadAlignment(interp, objc, objv, Layout::kRows, input) != TCL_OK) return TCL_ERROR;
    if (input.view.n == 0) return EmptyResult(interp);
    return Outcome(interp, tclvimbrae::SetRecordResult(interp, input.view, &mr));
  });
}

// The replicate draws as many columns as the alignment has, uniformly with
// replacement; column k then counts as many times as it was drawn.
int Ccode_DoBootstrap(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return Guarded(interp, [&] {
    Alignment input(&mr);
    if (ReadAlignment(interp, objc, objv, Layout::kColumns, input) != TCL_OK) {
      return TCL_ERROR;
    }
    const std::size_t length = input.view.length;
    if (length == 0) return EmptyResult(interp);
    std::pmr::vector<std::uint32_t> weights(length, &mr);
    tclvimbrae::DrawWeights(tclvimbrae::ThreadRng(), weights);
    if (input.view.n == 0) return EmptyResult(interp);
    return Outcome(interp, tclvimbrae::SetFlatMatrixResult(
                               interp, input.view, weights,
                               tclvimbrae::FlatValue::kReplicateDistance, &mr));
  });
}

// ::tclvimbrae::seed value -- reseeds the calling thread's bootstrap
// generator, so that the same seed and the same calls give the same
// replicates.
int SeedCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "value");
    return TCL_ERROR;
  }
  Tcl_WideInt value = 0;
  if (Tcl_GetWideIntFromObj(interp, objv[1], &value) != TCL_OK) return TCL_ERROR;
  tclvimbrae::ThreadRng().Seed(static_cast<std::uint64_t>(value));
  Tcl_ResetResult(interp);
  return TCL_OK;
}

struct CommandRow {
  const char* name;
  Tcl_ObjCmdProc* proc;
};

constexpr CommandRow kCommands[] = {
    {"Ccode_DoBootstrap", Ccode_DoBootstrap},
    {"Ccode_Pairwise", Ccode_Pairwise},
    {"Ccode_Pairwise2", Ccode_Pairwise2},
    {"::tclvimbrae::seed", SeedCommand},
};

}  // namespace

// Package initialisation: binds Tcl's stubs table, creates the commands in
// this interpreter and provides the package.
extern "C" int Tclvimbrae_Init(Tcl_Interp* interp) {
  const char* version = Tcl_InitStubs(interp, tclvimbrae::kTclRequired, 0);
  if (version == nullptr) return TCL_ERROR;
  tclvimbrae::NoteTclVersion(version);
  for (const CommandRow& row : kCommands) {
    Tcl_CreateObjCommand(interp, row.name, row.proc, nullptr, nullptr);
  }
  tclvimbrae::RegisterTreeCommands(interp);
  Tcl_PkgProvideEx(interp, "tclvimbrae", TCLVIMBRAE_VERSION, nullptr);
  return TCL_OK;
}
