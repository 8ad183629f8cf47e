// The counting plan on its own: which positions go dense, sparse or are
// dropped, and which path is taken, at the edges of the cost model.
#include "core/counting/counting_plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace tclvimbrae::counting {
namespace {

// Costs chosen for round numbers: a block step for a pair costs 2 updates
// by hand, 256 positions of byte compare 3, surveying and recoding 256
// positions of a row 20 and 30.
constexpr Costs kCosts{2, 3, 20, 30};

struct Case {
  const char* what;
  std::size_t n;
  std::map<std::size_t, std::uint64_t> positions_at;  // residues -> positions
  bool by_hand;
  Costs costs;
  // Expected:
  std::size_t dense_from;
  std::uint64_t dense, sparse, entries, blocks;
  Path path;
};

std::vector<std::uint64_t> Histogram(const Case& c) {
  std::vector<std::uint64_t> at(c.n + 1);
  for (const auto& [r, count] : c.positions_at) at[r] = count;
  return at;
}

TEST(CountingPlan, DenseSparseDroppedAndPath) {
  const Case cases[] = {
      // n = 3: 3 pairs, one block of bit-planes costs 3 * 2 = 6; a position
      // with 3 residues costs 3 by hand.
      // (A pair's byte compare costs 3 at least, recoding them all less.)
      {"fewer than two residues: dropped",
       3,
       {{0, 5}, {1, 7}},
       true,
       kCosts,
       4,
       0,
       0,
       0,
       0,
       Path::kPlanes},
      {"a tie stays sparse", 3, {{3, 2}}, true, kCosts, 4, 0, 2, 6, 0, Path::kPlanes},
      {"one more goes dense", 3, {{3, 3}}, true, kCosts, 3, 3, 0, 0, 1, Path::kPlanes},
      // n = 100: 4950 pairs, a block costs 9900; a position of 100 residues
      // 4950 by hand, of 10 residues 45, of 2 residues 1.
      {"full positions dense, pairs of residues sparse",
       100,
       {{2, 1000}, {100, 256}},
       true,
       kCosts,
       100,
       256,
       1000,
       2000,
       1,
       Path::kPlanes},
      {"a block's room filled from below",
       100,
       {{10, 56}, {100, 200}},
       true,
       kCosts,
       10,
       256,
       0,
       0,
       1,
       Path::kPlanes},
      {"one position past a block stays sparse",
       100,
       {{10, 57}, {100, 200}},
       true,
       kCosts,
       100,
       200,
       57,
       57 * 10,
       1,
       Path::kBytes},
      {"nothing by hand: every kept position dense",
       100,
       {{1, 9}, {2, 10}, {100, 5}},
       false,
       kCosts,
       2,
       15,
       0,
       0,
       1,
       Path::kPlanes},
      // The path: 2 rows of 1000 positions, one pair: the byte compare
      // costs 1000/256 * 3, recoding alone 2 * 1000/256 * 30.
      {"two long rows: bytes", 2, {{2, 1000}}, true, kCosts, 2, 1000, 0, 0, 4, Path::kBytes},
      {"two long rows, dear byte compare: planes",
       2,
       {{2, 1000}},
       true,
       Costs{2, 200, 20, 30},
       2,
       1000,
       0,
       0,
       4,
       Path::kPlanes},
      {"a thousand rows: planes",
       1000,
       {{1000, 1000}},
       true,
       kCosts,
       1000,
       1000,
       0,
       0,
       4,
       Path::kPlanes},
      {"no sequence", 0, {}, true, kCosts, 1, 0, 0, 0, 0, Path::kBytes},
      // Short rows: a pair's byte compare costs that of 256 positions at
      // least, 3 against a block step's 2.
      {"short rows: planes", 30, {{30, 40}}, true, kCosts, 30, 40, 0, 0, 1, Path::kPlanes},
      // With a cheap byte compare and a dear recoding bytes cost less, but
      // 363 rows have more pairs than the bytes path holds (362 rows have
      // 65341 <= 65536, 363 rows 65703).
      {"362 rows: bytes",
       362,
       {{2, 1}},
       true,
       Costs{2, 0.001, 20, 3000},
       363,
       0,
       1,
       2,
       0,
       Path::kBytes},
      {"363 rows: too many pairs for bytes",
       363,
       {{2, 1}},
       true,
       Costs{2, 0.001, 20, 3000},
       364,
       0,
       1,
       2,
       0,
       Path::kPlanes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint64_t> at = Histogram(c);
    const Plan plan = MakePlan(c.costs, c.n, at, c.by_hand);
    EXPECT_EQ(plan.dense_from, c.dense_from);
    EXPECT_EQ(plan.dense_positions, c.dense);
    EXPECT_EQ(plan.sparse_positions, c.sparse);
    EXPECT_EQ(plan.sparse_entries, c.entries);
    EXPECT_EQ(plan.blocks, c.blocks);
    EXPECT_EQ(plan.path, c.path);
    // Every kept position has exactly one use, and the plan says which.
    for (std::size_t r = 0; r <= c.n; ++r) {
      const Use use = UseOf(plan, r);
      EXPECT_EQ(use == Use::kDropped, r < 2) << r;
      EXPECT_EQ(use == Use::kDense, r >= 2 && r >= plan.dense_from) << r;
    }
  }
}

TEST(CountingPlan, BytesBeforeSurveyWhereComparingCostsNoMoreThanSurveyingAndRecoding) {
  // n(n-1)/2 * 3 against n * (20 + 30): up to n = 34 (1683 <= 1700), not
  // from 35 (1785 > 1750).
  struct Edge {
    std::size_t n;
    bool bytes;
  };
  for (const Edge e : {Edge{0, true}, Edge{1, true}, Edge{2, true}, Edge{34, true}, Edge{35, false},
                       Edge{2000, false}})
    EXPECT_EQ(BytesBeforeSurvey(kCosts, e.n), e.bytes) << "n=" << e.n;
  // A costlier byte compare moves the edge down: 3 rows cost 3 * 90 > 150.
  EXPECT_TRUE(BytesBeforeSurvey(Costs{2, 90, 20, 30}, 2));
  EXPECT_FALSE(BytesBeforeSurvey(Costs{2, 90, 20, 30}, 3));
  // Never for more pairs than the bytes path holds, however cheap.
  EXPECT_TRUE(BytesBeforeSurvey(Costs{2, 0, 20, 30}, 362));
  EXPECT_FALSE(BytesBeforeSurvey(Costs{2, 0, 20, 30}, 363));
}

TEST(CountingPlan, WithPathKeepsTheSplit) {
  const std::vector<std::uint64_t> at = {0, 0, 1000};
  const Plan bytes = MakePlan(kCosts, 2, at, true);
  ASSERT_EQ(bytes.path, Path::kBytes);
  const Plan planes = WithPath(bytes, Path::kPlanes);
  EXPECT_EQ(planes.path, Path::kPlanes);
  EXPECT_EQ(planes.dense_from, bytes.dense_from);
  EXPECT_EQ(planes.blocks, bytes.blocks);
}

}  // namespace
}  // namespace tclvimbrae::counting
