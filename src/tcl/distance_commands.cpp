// The distance commands: the distance matrix of an alignment, and of one
// bootstrap replicate of its columns, with a choice of measure, correction
// and of how the text marks gaps and case.
//
//   ::tclvimbrae::distances ?-measure aligned|shorter?
//       ?-correction none|poisson|kimura|jc? ?-gaps chars? ?-nocase? sequences
//   ::tclvimbrae::replicate (the same options) columns
//
// The options come before the alignment, which is always the last
// argument. Text that the engine cannot count as it is (other gaps than
// ".", or letters compared without case) is counted from a mapped copy
// (text_bytes.h). As in the alignment commands, the body runs inside
// Guarded(), the result is built by the result builders (results.h), and a
// replicate refused for its arguments draws nothing.
#include "tcl/distance_commands.h"

#include <cstdint>
#include <memory_resource>
#include <optional>
#include <vector>

#include "core/bootstrap/column_draws.h"
#include "core/common/rng.h"
#include "core/counting/counting.h"
#include "core/counting/text_bytes.h"
#include "tcl/arguments.h"
#include "tcl/errors.h"
#include "tcl/memory.h"
#include "tcl/options.h"
#include "tcl/results.h"

namespace tclvimbrae {
namespace {

constexpr const char kNoMemory[] = "not enough memory for an alignment of this size";

// What the options ask for: the measure and correction of the distances
// (aligned positions and no correction unless told otherwise) and how the
// text marks gaps and case.
struct DistanceOptions : AlignmentOptions {
  DistanceOptions() noexcept : AlignmentOptions({DistanceMeasure::kAligned, Correction::kNone}) {}
};

using Shared = SharedOptions<DistanceOptions>;
constexpr OptionRow<DistanceOptions> kOptions[] = {Shared::kMeasure, Shared::kCorrection,
                                                   Shared::kGaps, Shared::kNocase};

constexpr CommandArguments kSequences{1, 1,
                                      "?-measure aligned|shorter? "
                                      "?-correction none|poisson|kimura|jc? ?-gaps chars? "
                                      "?-nocase? ?--? sequences"};
constexpr CommandArguments kColumns{1, 1,
                                    "?-measure aligned|shorter? "
                                    "?-correction none|poisson|kimura|jc? ?-gaps chars? "
                                    "?-nocase? ?--? columns"};

// Reads the options; objv[objc-1] is the alignment.
int ReadDistanceOptions(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], Layout layout,
                        DistanceOptions& out) {
  int first = 0;
  return ReadOptions<DistanceOptions>(interp, objc, objv, kOptions,
                                      layout == Layout::kRows ? kSequences : kColumns, out, first);
}

// The alignment as the engine counts it under `rules`: the view read, or
// a mapped copy of it. TCL_ERROR (the ALPHABET error) when no copy can be
// made.
int CountedView(Tcl_Interp* interp, const AlignmentView& read, const TextRules& rules,
                MappedText& mapped, AlignmentView& out) {
  if (rules.Plain()) {
    out = read;
    return TCL_OK;
  }
  ByteTable table{};
  if (EngineTable(interp, rules, read.strings, table) != TCL_OK) return TCL_ERROR;
  out = mapped.Map(read, table);
  return TCL_OK;
}

int EmptyResult(Tcl_Interp* interp) noexcept {
  Tcl_SetObjResult(interp, Tcl_NewListObj(0, nullptr));
  return TCL_OK;
}

// The Tcl outcome of a result builder.
int Outcome(Tcl_Interp* interp, ResultStatus status) noexcept {
  switch (status) {
    case ResultStatus::kSet:
      return TCL_OK;
    case ResultStatus::kNoMemory:
      return Fail(interp, kNoMemory, "MEMORY");
    case ResultStatus::kStopped:
      break;
  }
  return TCL_ERROR;
}

}  // namespace

int DistancesCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return Guarded(interp, kNoMemory, [&] {
    DistanceOptions options;
    if (ReadDistanceOptions(interp, objc, objv, Layout::kRows, options) != TCL_OK) return TCL_ERROR;
    Alignment input(&mr);
    if (ReadAlignment(interp, objv[objc - 1], Layout::kRows, input) != TCL_OK) {
      return TCL_ERROR;
    }
    MappedText mapped(&mr);
    AlignmentView view;
    if (CountedView(interp, input.view, options.text, mapped, view) != TCL_OK) {
      return TCL_ERROR;
    }
    if (view.n == 0) return EmptyResult(interp);
    return Outcome(interp, SetFlatMatrixResult(interp, view, {}, options.choice, &mr));
  });
}

// The replicate draws as Ccode_DoBootstrap does: as many columns as the
// alignment has, uniformly with replacement, from the calling thread's
// generator, once the arguments have been read and the text mapped.
int ReplicateCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return Guarded(interp, kNoMemory, [&] {
    DistanceOptions options;
    if (ReadDistanceOptions(interp, objc, objv, Layout::kColumns, options) != TCL_OK) {
      return TCL_ERROR;
    }
    Alignment input(&mr);
    if (ReadAlignment(interp, objv[objc - 1], Layout::kColumns, input) != TCL_OK) {
      return TCL_ERROR;
    }
    const std::size_t length = input.view.length;
    if (length == 0) return EmptyResult(interp);
    MappedText mapped(&mr);
    AlignmentView view;
    if (CountedView(interp, input.view, options.text, mapped, view) != TCL_OK) {
      return TCL_ERROR;
    }
    std::pmr::vector<std::uint32_t> weights(length, &mr);
    DrawWeights(ThreadRng(), weights);
    if (view.n == 0) return EmptyResult(interp);
    return Outcome(interp, SetFlatMatrixResult(interp, view, weights, options.choice, &mr));
  });
}

}  // namespace tclvimbrae
