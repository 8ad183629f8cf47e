// How the counts of every pair become a command's Tcl result.
//
// The counting engine hands the counts over a block of rows at a time; a
// result builder turns each block into the Tcl objects of those rows while
// the counts are still in cache and appends them to the result list, which
// was made at its full N x N size once the memory for it was known to be
// there. Cells of equal value share one object, found by the counts that
// fix the value (the value is computed once for each fraction of those
// counts in lowest terms, not once a cell; see CountObjects for the few
// equal values that keep objects of their own). A builder stops when
// Tcl cannot have the memory for the rest, or when the evaluation was
// cancelled (Tcl 8.6 and later); then everything it made is let go.
//
// The flat matrices are built in flat_matrix_result.cpp, the record table
// in record_table_result.cpp; both run the block loop of result_blocks.h
// and share objects through keyed_objects.h.
#ifndef TCLVIMBRAE_TCL_RESULTS_H
#define TCLVIMBRAE_TCL_RESULTS_H

#include <cstdint>
#include <memory_resource>
#include <span>

#include "core/counting/counting.h"
#include "core/distances/pair_values.h"
#include "tcl/releases.h"

namespace tclvimbrae {

// How a result builder ended.
enum class ResultStatus {
  kSet,       // the result is the interpreter's result
  kNoMemory,  // Tcl could not have the memory for it; nothing is left
  kStopped,   // the evaluation was cancelled (or an asynchronous handler
              // failed): the interpreter's result holds Tcl's error
};

// The value of the cells of a flattened matrix.
enum class FlatValue {
  kPercentIdentity,    // identical * 100 / aligned; 100.0 on the diagonal
  kReplicateDistance,  // ReplicateDistance over the weighted residue
                       // counts; 0.0 on the diagonal
};

// Counts every pair of `view` (column k counted weights[k] times; every
// column once when weights is empty) and sets as interp's result the
// flattened view.n x view.n matrix of `value`. view.n is at least 1 and
// view.n^2 no more than a Tcl list holds. Working storage comes from mr
// (std::bad_alloc propagates, with nothing left behind).
ResultStatus SetFlatMatrixResult(Tcl_Interp* interp, const AlignmentView& view,
                                 std::span<const std::uint32_t> weights, FlatValue value,
                                 std::pmr::memory_resource* mr);

// As SetFlatMatrixResult of kReplicateDistance for the n sequences (1 <= n
// <= kFewSequences) of the column list that `columns` hands out, column k
// counted weights[k] times (CountFewColumns). When the source fails, the
// status is kNoMemory and the source's error is in interp: the caller asks
// columns.failed() first.
ResultStatus SetReplicateResult(Tcl_Interp* interp, std::size_t n, PackedColumns& columns,
                                std::span<const std::uint8_t> weights,
                                std::pmr::memory_resource* mr);

// As above, with the distances `choice` names in the cells: AlignedDistance
// of the (weighted) counts of the pair, or ShorterDistance of its weighted
// identity and residue counts, then Corrected; 0.0 on the diagonal.
ResultStatus SetFlatMatrixResult(Tcl_Interp* interp, const AlignmentView& view,
                                 std::span<const std::uint32_t> weights, DistanceChoice choice,
                                 std::pmr::memory_resource* mr);

// Counts every pair of `view` and sets as interp's result the record table:
// for every ordered pair (a, b), the diagonal included, the list
// {fraction countA countB ratio} (IdentityFraction, the two residue counts
// as integers, LengthRatio), in row order. Same conditions as above.
ResultStatus SetRecordResult(Tcl_Interp* interp, const AlignmentView& view,
                             std::pmr::memory_resource* mr);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_TCL_RESULTS_H
