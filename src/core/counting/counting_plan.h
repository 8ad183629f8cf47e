// The counting plan: from how many residues each position of an alignment
// has, which way the pairs are counted and which positions go which way.
// Pure functions of plain numbers, internal to the engine (counting.cpp)
// and tested on their own.
//
// Two paths:
//   - bytes: every pair compared byte by byte over the raw rows; no survey,
//     no recoding; the cost grows with the pairs times the positions.
//   - planes: the positions surveyed, then those with many residues
//     recoded into bit-planes (dense, counted by a recoded kernel in blocks
//     of 256 positions for every pair), those with few counted pair by pair
//     from their residues (sparse), those with fewer than two dropped.
// Costs are in updates of a pair's cell by hand (one pair of residues of a
// sparse position), per 256 positions.
#ifndef TCLVIMBRAE_COUNTING_PLAN_H
#define TCLVIMBRAE_COUNTING_PLAN_H

#include <cstddef>
#include <cstdint>
#include <span>

namespace tclvimbrae::counting {

// The defaults of survey and recode are measured against the AVX2 kernels'
// (bench/kernels_bench, Shape/*); a kernel's own block and byte costs come
// from the kernel table.
struct Costs {
  double block = 2;    // one recoded block step for one pair
  double bytes = 3;    // the byte compare of 256 positions for one pair
  double survey = 40;  // surveying 256 positions of one sequence
  double recode = 40;  // recoding 256 positions of one sequence
};

enum class Path { kBytes, kPlanes };

inline constexpr double kBytesPathPairs = 65536;

struct Plan {
  Path path = Path::kPlanes;
  // Positions with at least dense_from residues are dense, those with 2 up
  // to dense_from - 1 sparse, the others dropped.
  std::size_t dense_from = 2;
  std::uint64_t dense_positions = 0;
  std::uint64_t sparse_positions = 0;
  std::uint64_t sparse_entries = 0;  // the residues of the sparse positions
  std::uint64_t blocks = 0;          // of 256 dense positions
};

enum class Use { kDropped, kSparse, kDense };

inline Use UseOf(const Plan& plan, std::size_t residues) noexcept {
  if (residues < 2) return Use::kDropped;
  return residues >= plan.dense_from ? Use::kDense : Use::kSparse;
}

// n(n-1)/2.
double PairCount(std::size_t n) noexcept;

// Whether comparing the bytes of every pair of n rows costs no more than
// surveying and recoding them, the least the planes path costs: then the
// bytes path is taken without a survey (for few pairs only, as MakePlan).
bool BytesBeforeSurvey(const Costs& costs, std::size_t n) noexcept;

// The plan for n sequences whose positions have the residue counts of
// positions_at (positions_at[r]: how many positions have r residues,
// r = 0..n). Without by_hand no position is sparse. The bytes path is
// taken where it costs no more than the planes path and the pairs are few
// (at most kBytesPathPairs: it holds the counts of all pairs until the
// end). A pair's byte compare costs at least that of 256 positions.
Plan MakePlan(const Costs& costs, std::size_t n, std::span<const std::uint64_t> positions_at,
              bool by_hand) noexcept;

// The same plan with its path fixed.
Plan WithPath(Plan plan, Path path) noexcept;

}  // namespace tclvimbrae::counting

#endif  // TCLVIMBRAE_COUNTING_PLAN_H
