// How the counts of a pair of aligned sequences become its values: the
// percent identity (Ccode_Pairwise2), the identity fraction and length
// ratio (Ccode_Pairwise), the bootstrap replicate's distance
// (Ccode_DoBootstrap), and the distances of the distance commands (a
// measure, then a correction for multiple substitutions at one site). Every
// command's cells come from the functions of this file alone.
//
// Every value is computed in double arithmetic in the order written here,
// without fused operations, so that a script computing the same formula
// with expr gets the same double.
#ifndef TCLVIMBRAE_CORE_DISTANCES_PAIR_VALUES_H
#define TCLVIMBRAE_CORE_DISTANCES_PAIR_VALUES_H

#include <cstddef>
#include <cstdint>

#include "kernels/kernel_api.h"

namespace tclvimbrae {

// Percent identity from the counts of a pair, computed as SeqMatch2 does:
// identical * 100 / aligned, the product first; 0 with no aligned position.
inline double PercentIdentity(PairCounts c) noexcept {
  if (c.aligned == 0) return 0.0;
  return static_cast<double>(c.identical) * 100.0 / static_cast<double>(c.aligned);
}

// Identity fraction of a pair with identity count `identical` and residue
// counts ra, rb: the share of the shorter sequence's residues that are
// identical; 0 when either sequence has no residue.
inline double IdentityFraction(std::uint32_t identical, std::size_t ra, std::size_t rb) noexcept {
  if (ra == 0 || rb == 0) return 0.0;
  return static_cast<double>(identical) / static_cast<double>(ra < rb ? ra : rb);
}

// Length ratio of two residue counts: the smaller over the larger; 0 when
// both are 0 (never NaN).
inline double LengthRatio(std::size_t ra, std::size_t rb) noexcept {
  if (ra == 0 && rb == 0) return 0.0;
  return rb > ra ? static_cast<double>(ra) / static_cast<double>(rb)
                 : static_cast<double>(rb) / static_cast<double>(ra);
}

// Distance of two replicate rows from their identity count c and residue
// counts ra, rb: 1.0 when either count is 0, else 1 - c / min(ra, rb), the
// quotient and the difference each rounded to a double (Ccode_DoBootstrap's
// cells).
inline double ReplicateDistance(std::uint32_t c, std::size_t ra, std::size_t rb) noexcept {
  if (ra == 0 || rb == 0) return 1.0;
  const double m = static_cast<double>(ra < rb ? ra : rb);
  const double q = static_cast<double>(c) / m;
  return 1.0 - q;
}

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

// Which distance a pair is given: the measure and the correction. It has no
// defaults of its own: each command states its own.
struct DistanceChoice {
  DistanceMeasure measure;
  Correction correction;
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
inline double AlignedDistance(PairCounts c) noexcept { return 1.0 - PercentIdentity(c) / 100.0; }

// The shorter-sequence distance of a pair with identity count `identical`
// and residue counts ra, rb: 1 - identical / min(ra, rb), the quotient
// rounded first (1 - the identity fraction of Ccode_Pairwise, and the
// bootstrap's distance); 1.0 when either count is 0.
inline double ShorterDistance(std::uint32_t identical, std::size_t ra, std::size_t rb) noexcept {
  return ReplicateDistance(identical, ra, rb);
}

// The identity of a pair, the neighbour commands' (neighbours, clusters,
// weights): one IEEE division, identical residues over the positions where
// both have a residue (kAligned) or over the shorter sequence's residue
// count (kShorter: Ccode_Pairwise's identity fraction); 0 where the divisor
// is 0. Unlike AlignedDistance no percent is taken first, so that 4 of 5
// identical is exactly 4.0 / 5.0 == 0.8.
inline double PairIdentity(DistanceMeasure measure, PairCounts c, std::size_t ra,
                           std::size_t rb) noexcept {
  if (measure == DistanceMeasure::kShorter) return IdentityFraction(c.identical, ra, rb);
  if (c.aligned == 0) return 0.0;
  return static_cast<double>(c.identical) / static_cast<double>(c.aligned);
}

// Whether a pair of that identity is a neighbour pair at the threshold
// `least` (0..1): identity >= least.
inline bool IsNeighbour(double identity, double least) noexcept { return identity >= least; }

// The distance p (0 <= p <= 1) corrected as `correction` says, capped at
// kMaxDistance. p = 0 gives +0.0.
double Corrected(Correction correction, double p) noexcept;

// The distance of two different sequences from their pair counts c and
// residue counts ra, rb (over the same, possibly weighted, columns): the
// uncorrected distance of the measure (ShorterDistance of the identities
// and residue counts, or AlignedDistance of the counts), then Corrected.
// (The diagonal, a sequence with itself, is 0 and not asked for.)
inline double PairDistance(const DistanceChoice& choice, PairCounts c, std::size_t ra,
                           std::size_t rb) noexcept {
  const double p = choice.measure == DistanceMeasure::kShorter
                       ? ShorterDistance(c.identical, ra, rb)
                       : AlignedDistance(c);
  return Corrected(choice.correction, p);
}

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_DISTANCES_PAIR_VALUES_H
