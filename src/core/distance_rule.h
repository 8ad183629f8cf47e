// Which distance a pair of aligned sequences is given from its counts: the
// measure (which residues the identities are shared out over) and the
// correction (how the raw share of differences becomes a distance).
//
// PairDistance is the one function that turns the counts of a pair into its
// distance; the distance matrices of the bootstrap support (support_run.h)
// are filled through it alone.
#ifndef TCLVIMBRAE_CORE_DISTANCE_RULE_H
#define TCLVIMBRAE_CORE_DISTANCE_RULE_H

#include <cstddef>
#include <cstdint>

#include "core/bootstrap.h"
#include "kernels/kernel_api.h"

namespace tclvimbrae {

enum class Measure {
  kShorter,  // 1 - identical / (residues of the shorter sequence)
  kAligned,  // 1 - identical / (positions where both have a residue)
};

enum class Correction {
  kNone,  // the share of differences itself
};

struct DistanceRule {
  Measure measure = Measure::kShorter;
  Correction correction = Correction::kNone;
};

// The distance of two different sequences from their pair counts c and
// residue counts ra, rb (over the same, possibly weighted, columns):
//   shorter: ReplicateDistance(c.identical, ra, rb), 1.0 when either
//            sequence has no residue;
//   aligned: 1 - identical / aligned, 1.0 when no position is aligned.
// (The diagonal, a sequence with itself, is 0 and not asked for.)
inline double PairDistance(const DistanceRule& rule, PairCounts c, std::size_t ra,
                           std::size_t rb) noexcept {
  double share = 1.0;  // of differences
  switch (rule.measure) {
    case Measure::kShorter:
      share = ReplicateDistance(c.identical, ra, rb);
      break;
    case Measure::kAligned:
      share = c.aligned == 0
                  ? 1.0
                  : 1.0 - static_cast<double>(c.identical) / static_cast<double>(c.aligned);
      break;
  }
  switch (rule.correction) {
    case Correction::kNone:
      break;
  }
  return share;
}

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_DISTANCE_RULE_H
