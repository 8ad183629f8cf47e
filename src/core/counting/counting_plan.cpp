// Which way the pairs are counted, by cost: the bytes path against the
// planes path, and on the planes path the least residue count from which a
// position is recoded dense rather than counted sparse.
#include "core/counting/counting_plan.h"

#include "kernels/kernel_api.h"

namespace tclvimbrae::counting {
namespace {

constexpr double kBlock = static_cast<double>(kernels::kBlockBits);

double ByHand(std::uint64_t positions, std::size_t r) noexcept {
  const double rr = static_cast<double>(r);
  return static_cast<double>(positions) * rr * (rr - 1) / 2;
}

std::uint64_t BlocksOf(std::uint64_t positions) noexcept {
  return (positions + kernels::kBlockBits - 1) / kernels::kBlockBits;
}

// The least-cost dense_from for the planes path, and its cost without the
// recoding: B blocks of bit-planes cost B block steps for every pair, a
// sparse position with r residues r(r-1)/2 updates by hand. On a tie the
// position stays sparse.
std::size_t BestDenseFrom(const Costs& costs, std::size_t n,
                          std::span<const std::uint64_t> positions_at, double& cost) noexcept {
  const double pairs = PairCount(n);
  double by_hand = 0;
  for (std::size_t r = 2; r <= n; ++r) by_hand += ByHand(positions_at[r], r);
  std::size_t best = n + 1;
  cost = by_hand;
  std::uint64_t dense = 0;
  for (std::size_t r = n; r >= 2; --r) {
    dense += positions_at[r];
    by_hand -= ByHand(positions_at[r], r);
    const double c = static_cast<double>(BlocksOf(dense)) * pairs * costs.block + by_hand;
    if (c < cost) {
      cost = c;
      best = r;
    }
  }
  return best;
}

}  // namespace

double PairCount(std::size_t n) noexcept {
  return n < 2 ? 0.0 : static_cast<double>(n) * static_cast<double>(n - 1) / 2;
}

bool BytesBeforeSurvey(const Costs& costs, std::size_t n) noexcept {
  // The planes path costs at least its survey and recoding.
  return PairCount(n) * costs.bytes <= static_cast<double>(n) * (costs.survey + costs.recode) &&
         PairCount(n) <= kBytesPathPairs;
}

Plan MakePlan(const Costs& costs, std::size_t n, std::span<const std::uint64_t> positions_at,
              bool by_hand) noexcept {
  Plan plan;
  std::uint64_t positions = 0;
  for (std::size_t r = 0; r <= n; ++r) positions += positions_at[r];
  double counting = 0;
  if (by_hand) {
    plan.dense_from = BestDenseFrom(costs, n, positions_at, counting);
  } else {
    plan.dense_from = 2;
  }
  for (std::size_t r = 2; r <= n; ++r) {
    if (r >= plan.dense_from) {
      plan.dense_positions += positions_at[r];
    } else {
      plan.sparse_positions += positions_at[r];
      plan.sparse_entries += positions_at[r] * r;
    }
  }
  plan.blocks = BlocksOf(plan.dense_positions);
  if (!by_hand) counting = static_cast<double>(plan.blocks) * PairCount(n) * costs.block;
  const double scale = static_cast<double>(positions) / kBlock;
  const double planes = counting + static_cast<double>(n) * scale * costs.recode;
  const double bytes = PairCount(n) * (scale < 1 ? 1 : scale) * costs.bytes;
  plan.path = bytes <= planes && PairCount(n) <= kBytesPathPairs ? Path::kBytes : Path::kPlanes;
  return plan;
}

Plan WithPath(Plan plan, Path path) noexcept {
  plan.path = path;
  return plan;
}

}  // namespace tclvimbrae::counting
