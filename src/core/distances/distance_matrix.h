// The distance matrix of an alignment (or of a bootstrap replicate of it,
// as column weights), filled from the counting engine's blocks as the
// strict upper triangle that neighbour joining works in.
#ifndef TCLVIMBRAE_CORE_DISTANCES_DISTANCE_MATRIX_H
#define TCLVIMBRAE_CORE_DISTANCES_DISTANCE_MATRIX_H

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>

#include "core/counting/counting.h"
#include "core/distances/pair_values.h"
#include "core/trees/neighbour_joining.h"

namespace tclvimbrae {

// Counts every pair of view (column k counted weights[k] times, or every
// column once when weights is empty) and writes into d (UpperCells(n)
// doubles: the strict upper triangle, row a's pairs (a, a+1..n-1) from
// TriangleRow(n, a)) the distance of every pair by rule (PairDistance).
// residues (n entries) receives each sequence's weighted residue count.
// keep_going, when given, is asked between units of counting work; once it
// answers false the counting stops and the function returns false (d is
// then in part unfilled). Working storage from mr (std::bad_alloc
// propagates).
bool FillDistanceMatrix(const AlignmentView& view, std::span<const std::uint32_t> weights,
                        const DistanceChoice& rule, std::span<double> d,
                        std::span<std::size_t> residues, std::pmr::memory_resource* mr,
                        KeepGoingFn keep_going = nullptr, void* context = nullptr);

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_DISTANCES_DISTANCE_MATRIX_H
