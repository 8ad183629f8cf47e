// Which distance a pair of aligned sequences is given from its counts: the
// measure (which residues the identities are shared out over) and the
// correction (how the raw share of differences becomes a distance), both
// those of the distance commands (distances.h).
//
// PairDistance is the one function that turns the counts of a pair into its
// distance; the distance matrices of the bootstrap support (support_run.h)
// are filled through it alone, and give the values that
// ::tclvimbrae::distances and ::tclvimbrae::replicate give for the same
// (weighted) columns.
#ifndef TCLVIMBRAE_CORE_DISTANCE_RULE_H
#define TCLVIMBRAE_CORE_DISTANCE_RULE_H

#include <cstddef>

#include "core/distances.h"
#include "kernels/kernel_api.h"

namespace tclvimbrae {

struct DistanceRule {
  DistanceMeasure measure = DistanceMeasure::kShorter;
  Correction correction = Correction::kNone;
};

// The distance of two different sequences from their pair counts c and
// residue counts ra, rb (over the same, possibly weighted, columns): the
// uncorrected distance of the measure (ShorterDistance of the identities
// and residue counts, or AlignedDistance of the counts), then Corrected.
// (The diagonal, a sequence with itself, is 0 and not asked for.)
inline double PairDistance(const DistanceRule& rule, PairCounts c, std::size_t ra,
                           std::size_t rb) noexcept {
  const double p = rule.measure == DistanceMeasure::kShorter
                       ? ShorterDistance(c.identical, ra, rb)
                       : AlignedDistance(c);
  return Corrected(rule.correction, p);
}

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_DISTANCE_RULE_H
