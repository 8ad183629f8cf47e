// The alignment commands: Ccode_Pairwise2, Ccode_Pairwise,
// Ccode_DoBootstrap, ::tclvimbrae::seed and ::tclvimbrae::kernel. Each reads its argument (the
// argument layer), has every pair counted and its result built
// (results.h).
//
// Every command runs its body inside Guarded(): the core may throw
// std::bad_alloc (an alignment too large for the memory at hand), and
// nothing that throws may cross into Tcl. A result that Tcl cannot have
// the memory for becomes the MEMORY error too, with everything let go; a
// cancelled evaluation ends the call with Tcl's own error.
#include "tcl/alignment_commands.h"

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bootstrap/column_draws.h"
#include "core/common/rng.h"
#include "core/counting/counting.h"
#include "kernels/kernel_table.h"
#include "tcl/arguments.h"
#include "tcl/errors.h"
#include "tcl/memory.h"
#include "tcl/results.h"

namespace tclvimbrae {
namespace {

int OutOfMemory(Tcl_Interp* interp) noexcept {
  return Fail(interp, "not enough memory for an alignment of this size", "MEMORY");
}

// Runs a command body, turning anything it throws into a Tcl error.
template <typename Body>
int AlignmentGuarded(Tcl_Interp* interp, Body&& body) noexcept {
  return Guarded(interp, "not enough memory for an alignment of this size",
                 std::forward<Body>(body));
}

int EmptyResult(Tcl_Interp* interp) noexcept {
  Tcl_SetObjResult(interp, Tcl_NewListObj(0, nullptr));
  return TCL_OK;
}

// Reads objv[1], the one argument ("sequences" or "columns" in the usage
// message), as the alignment.
int ReadArgument(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], Layout layout,
                 Alignment& out) {
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, layout == Layout::kRows ? "sequences" : "columns");
    return TCL_ERROR;
  }
  return ReadAlignment(interp, objv[1], layout, out);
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

// The replicate of a column list of few sequences (1 to kFewSequences):
// the weights drawn as bytes, then every column read once, as it is
// counted. The draws come before the columns are read, so that a column
// of the wrong length, found then, leaves the generator as it was (as
// though no draw was made, as when the whole list is read first). False
// (nothing done) when some column would be drawn more than 255 times.
bool FewBootstrap(Tcl_Interp* interp, Tcl_Obj* list, const ListShape& shape,
                  std::pmr::memory_resource* mr, int& code) {
  std::pmr::vector<std::uint8_t> weights(shape.positions, mr);
  Rng& rng = ThreadRng();
  const Rng before = rng;
  if (!DrawByteWeights(rng, std::span<std::uint8_t>(weights))) {
    rng = before;
    return false;
  }
  ColumnObjects columns(interp, list, shape);
  const ResultStatus status = SetReplicateResult(interp, shape.sequences, columns, weights, mr);
  if (columns.failed()) {
    rng = before;
    code = TCL_ERROR;
  } else {
    code = Outcome(interp, status);
  }
  return true;
}

}  // namespace

int Ccode_Pairwise2(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return AlignmentGuarded(interp, [&] {
    Alignment input(&mr);
    if (ReadArgument(interp, objc, objv, Layout::kRows, input) != TCL_OK) return TCL_ERROR;
    if (input.view.n == 0) return EmptyResult(interp);
    return Outcome(interp,
                   SetFlatMatrixResult(interp, input.view, {}, FlatValue::kPercentIdentity, &mr));
  });
}

int Ccode_Pairwise(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return AlignmentGuarded(interp, [&] {
    Alignment input(&mr);
    if (ReadArgument(interp, objc, objv, Layout::kRows, input) != TCL_OK) return TCL_ERROR;
    if (input.view.n == 0) return EmptyResult(interp);
    return Outcome(interp, SetRecordResult(interp, input.view, &mr));
  });
}

// The replicate draws as many columns as the alignment has, uniformly with
// replacement; column k then counts as many times as it was drawn.
int Ccode_DoBootstrap(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return AlignmentGuarded(interp, [&] {
    if (objc == 2) {
      ListShape shape;
      if (ReadShape(interp, objv[1], Layout::kColumns, shape) != TCL_OK) return TCL_ERROR;
      if (shape.positions == 0) return EmptyResult(interp);
      int code = TCL_OK;
      if (shape.sequences >= 1 && shape.sequences <= kFewSequences &&
          FewBootstrap(interp, objv[1], shape, &mr, code)) {
        return code;
      }
    }
    Alignment input(&mr);
    if (ReadArgument(interp, objc, objv, Layout::kColumns, input) != TCL_OK) {
      return TCL_ERROR;
    }
    const std::size_t length = input.view.length;
    if (length == 0) return EmptyResult(interp);
    std::pmr::vector<std::uint32_t> weights(length, &mr);
    DrawWeights(ThreadRng(), weights);
    if (input.view.n == 0) return EmptyResult(interp);
    return Outcome(interp, SetFlatMatrixResult(interp, input.view, weights,
                                               FlatValue::kReplicateDistance, &mr));
  });
}

// ::seed value -- reseeds the calling thread's bootstrap
// generator, so that the same seed and the same calls give the same
// replicates.
int SeedCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "value");
    return TCL_ERROR;
  }
  Tcl_WideInt value = 0;
  if (Tcl_GetWideIntFromObj(interp, objv[1], &value) != TCL_OK) return TCL_ERROR;
  ThreadRng().Seed(static_cast<std::uint64_t>(value));
  Tcl_ResetResult(interp);
  return TCL_OK;
}

// The names of the available kernels, in the table's order, comma
// separated.
Tcl_Obj* AvailableNames() noexcept {
  Tcl_Obj* names = Tcl_NewObj();
  const char* separator = "";
  for (const Kernel k : AvailableKernels()) {
    Tcl_AppendStringsToObj(names, separator, KernelName(k), static_cast<char*>(nullptr));
    separator = ", ";
  }
  return names;
}

// ::kernel ?name? -- returns the name of the kernel that counts the pairs
// on the calling thread; with a name, first makes that kernel the
// thread's, if this processor runs it.
int KernelCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc > 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "?name?");
    return TCL_ERROR;
  }
  if (objc == 2) {
    Tcl_Size length = 0;
    const char* name = Tcl_GetStringFromObj(objv[1], &length);
    const std::optional<Kernel> kernel =
        KernelNamed(std::string_view(name, static_cast<std::size_t>(length)));
    if (!kernel || !SelectThreadKernel(*kernel)) {
      Tcl_Obj* names = AvailableNames();
      Tcl_IncrRefCount(names);
      const int code = Fail(
          interp,
          Message("no kernel \"%.100s\" on this processor: it runs %s", name, Tcl_GetString(names)),
          "KERNEL");
      Tcl_DecrRefCount(names);
      return code;
    }
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(KernelName(ThreadKernel()), -1));
  return TCL_OK;
}

}  // namespace tclvimbrae
