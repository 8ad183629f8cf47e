// Distances between two aligned sequences from the counts of the pair: the
// measure (what share of the pair differs) and the correction for multiple
// substitutions at one site.
//
// Every value is computed in double arithmetic in the order written here,
// without fused operations, so that a script computing the same formula
// with expr gets the same double.
#ifndef TCLVIMBRAE_CORE_DISTANCES_H
#define TCLVIMBRAE_CORE_DISTANCES_H

#include <cstddef>
#include <cstdint>

#include "core/alignment.h"
#include "core/bootstrap.h"

namespace tclvimbrae {

// What an uncorrected distance p counts against.
enum class DistanceMeasure {
  kAligned,  // 1 - identical / aligned positions (the percent identity's)
  kShorter,  // 1 - identical / the shorter sequence's residue count
};

// How p becomes an estimate of substitutions per site.
enum class Correction {
  kNone,         // p itself
  kPoisson,      // -ln(1 - p)
  kKimura,       // -ln(1 - p - 0.2 p^2), Kimura's formula for proteins
  kJukesCantor,  // -(3/4) ln(1 - (4/3) p), for nucleotides
};

// Every corrected distance is at most this: past a formula's domain (1 - p
// for Poisson, 1 - p - 0.2 p^2 for Kimura, 1 - (4/3) p for Jukes-Cantor at
// or below 0), and wherever the formula gives more, the distance is this.
inline constexpr double kMaxDistance = 10.0;

// The aligned-position distance of a pair: 1 - PercentIdentity(c) / 100,
// the percent rounded to a double first, so that it is bit for bit
// 1 - p / 100 of the percent identity p that Ccode_Pairwise2 gives. (The
// plain 1 - identical / aligned differs from it in the last bit for 18% of
// the counts with aligned up to 2000.) 1.0 when the pair has no aligned
// position.
inline double AlignedDistance(PairCounts c) noexcept {
  return 1.0 - PercentIdentity(c) / 100.0;
}

// The shorter-sequence distance of a pair with identity count `identical`
// and residue counts ra, rb: 1 - identical / min(ra, rb), the quotient
// rounded first (1 - the identity fraction of Ccode_Pairwise, and the
// bootstrap's distance); 1.0 when either count is 0.
inline double ShorterDistance(std::uint32_t identical, std::size_t ra,
                              std::size_t rb) noexcept {
  return ReplicateDistance(identical, ra, rb);
}

// The distance p (0 <= p <= 1) corrected as `correction` says, capped at
// kMaxDistance. p = 0 gives +0.0.
double Corrected(Correction correction, double p) noexcept;

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_DISTANCES_H
