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
#include "core/counting/counting.h"
#include "core/common/rng.h"
#include "core/counting/text_bytes.h"
#include "tcl/arguments.h"
#include "tcl/errors.h"
#include "tcl/memory.h"
#include "tcl/results.h"

namespace tclvimbrae {
namespace {

constexpr const char kNoMemory[] = "not enough memory for an alignment of this size";

// What the options ask for.
struct DistanceOptions {
  DistanceChoice choice{DistanceMeasure::kAligned, Correction::kNone};
  TextRules rules;
};

int Usage(Tcl_Interp* interp, Tcl_Obj* const objv[], Layout layout) {
  Tcl_WrongNumArgs(interp, 1, objv,
                   layout == Layout::kRows
                       ? "?-measure aligned|shorter? ?-correction none|poisson|kimura|jc? "
                         "?-gaps chars? ?-nocase? sequences"
                       : "?-measure aligned|shorter? ?-correction none|poisson|kimura|jc? "
                         "?-gaps chars? ?-nocase? columns");
  return TCL_ERROR;
}

// The options, in the order of their names in ReadOptions.
enum Option { kMeasure, kCorrection, kGaps, kNocase };

// Sets one option that takes a value.
int SetOption(Tcl_Interp* interp, int option, Tcl_Obj* value, DistanceOptions& out) {
  switch (option) {
    case kMeasure:
      return ReadMeasure(interp, value, out.choice.measure);
    case kCorrection:
      return ReadCorrection(interp, value, out.choice.correction);
    default:  // kGaps
      return ReadGaps(interp, value, out.rules);
  }
}

// Reads the options objv[1..objc-2]; objv[objc-1] is the alignment.
int ReadOptions(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], Layout layout,
                DistanceOptions& out) {
  if (objc < 2) return Usage(interp, objv, layout);
  static const char* const kOptions[] = {"-measure", "-correction", "-gaps", "-nocase", nullptr};
  for (int i = 1; i < objc - 1; ++i) {
    int option = 0;
    if (Tcl_GetIndexFromObj(interp, objv[i], kOptions, "option", 0, &option) != TCL_OK) {
      return TCL_ERROR;
    }
    if (option == kNocase) {
      out.rules.nocase = true;
      continue;
    }
    // The value may not be the alignment, the last argument.
    if (i + 1 >= objc - 1) return Usage(interp, objv, layout);
    if (SetOption(interp, option, objv[++i], out) != TCL_OK) return TCL_ERROR;
  }
  return TCL_OK;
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

int ReadMeasure(Tcl_Interp* interp, Tcl_Obj* value, DistanceMeasure& out) {
  static const char* const kMeasures[] = {"aligned", "shorter", nullptr};
  int index = 0;
  if (Tcl_GetIndexFromObj(interp, value, kMeasures, "measure", 0, &index) != TCL_OK) {
    return TCL_ERROR;
  }
  out = index == 0 ? DistanceMeasure::kAligned : DistanceMeasure::kShorter;
  return TCL_OK;
}

int ReadCorrection(Tcl_Interp* interp, Tcl_Obj* value, Correction& out) {
  static const char* const kCorrections[] = {"none", "poisson", "kimura", "jc", nullptr};
  static constexpr Correction kCorrectionOf[] = {Correction::kNone, Correction::kPoisson,
                                                 Correction::kKimura, Correction::kJukesCantor};
  int index = 0;
  if (Tcl_GetIndexFromObj(interp, value, kCorrections, "correction", 0, &index) != TCL_OK) {
    return TCL_ERROR;
  }
  out = kCorrectionOf[index];
  return TCL_OK;
}

int DistancesCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return Guarded(interp, kNoMemory, [&] {
    DistanceOptions options;
    if (ReadOptions(interp, objc, objv, Layout::kRows, options) != TCL_OK) return TCL_ERROR;
    Alignment input(&mr);
    if (ReadAlignment(interp, objv[objc - 1], Layout::kRows, input) != TCL_OK) {
      return TCL_ERROR;
    }
    MappedText mapped(&mr);
    AlignmentView view;
    if (CountedView(interp, input.view, options.rules, mapped, view) != TCL_OK) {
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
    if (ReadOptions(interp, objc, objv, Layout::kColumns, options) != TCL_OK) {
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
    if (CountedView(interp, input.view, options.rules, mapped, view) != TCL_OK) {
      return TCL_ERROR;
    }
    std::pmr::vector<std::uint32_t> weights(length, &mr);
    DrawWeights(ThreadRng(), weights);
    if (view.n == 0) return EmptyResult(interp);
    return Outcome(interp, SetFlatMatrixResult(interp, view, weights, options.choice, &mr));
  });
}

int ReadGaps(Tcl_Interp*, Tcl_Obj* value, TextRules& rules) {
  Tcl_Size length = 0;
  const char* bytes = Tcl_GetStringFromObj(value, &length);
  rules.gaps.reset();
  for (Tcl_Size i = 0; i < length; ++i) rules.gaps.set(static_cast<unsigned char>(bytes[i]));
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
