// Neighbour joining's searches, its packed row entries, the reading of a
// matrix into its triangle and of plain numbers from text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory_resource>
#include <string>
#include <vector>

#include "core/common/number_text.h"
#include "core/trees/matrix_input.h"
#include "core/trees/neighbour_joining.h"
#include "core/trees/newick.h"
#include "core/trees/nj_joiner.h"
#include "core/trees/nj_rows.h"
#include "core/trees/tree.h"

namespace tclvimbrae {
namespace {

// A symmetric n x n matrix whose cells are drawn from `values` distinct
// values (few values: many ties of Q; many: nearly none).
std::vector<double> RandomMatrix(std::size_t n, std::uint64_t values, std::uint64_t seed) {
  Rng rng;
  rng.Seed(seed);
  std::vector<double> d(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      d[i * n + j] = d[j * n + i] = 0.25 + static_cast<double>(rng.Below(values)) / 7.0;
    }
  }
  return d;
}

// The Newick text of the tree, and the generator's next number after it.
std::string Joined(const std::vector<double>& d, std::size_t n, std::uint64_t seed,
                   NjSearch search) {
  Rng rng;
  rng.Seed(seed);
  Tree tree(std::pmr::new_delete_resource());
  NeighbourJoining(d, n, rng, tree, std::pmr::new_delete_resource(), nullptr, nullptr, search);
  std::pmr::string out;
  WriteNewick(tree, {}, {}, out);
  return std::string(out) + " " + std::to_string(rng.Next());
}

TEST(NeighbourJoining, EverySearchTakesTheSamePairsAndDraws) {
  // Few values tie many pairs (the scan of every pair, the tie drawn);
  // many values tie none; sizes past the closing up of the triangle.
  for (const std::uint64_t values : {1u, 2u, 3u, 1000000u}) {
    for (const std::size_t n : {5u, 9u, 40u, 130u}) {
      for (std::uint64_t seed = 1; seed <= 3; ++seed) {
        const std::vector<double> d = RandomMatrix(n, values, seed * 31 + n);
        const std::string pruned = Joined(d, n, seed, NjSearch::kPruned);
        EXPECT_EQ(Joined(d, n, seed, NjSearch::kPlain), pruned) << values << " " << n;
        EXPECT_EQ(Joined(d, n, seed, NjSearch::kAdaptive), pruned) << values << " " << n;
      }
    }
  }
}

// A symmetric n x n matrix of cells drawn from values, then cells (k, 2k + 1)
// for k below odd set to 1.1 (not a float).
std::vector<double> MatrixOf(std::size_t n, const std::vector<double>& values, std::size_t odd,
                             std::uint64_t seed) {
  Rng rng;
  rng.Seed(seed);
  std::vector<double> d(n * n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      d[i * n + j] = d[j * n + i] = values[rng.Below(values.size())];
    }
  }
  for (std::size_t k = 0; k < odd; ++k) d[k * n + 2 * k + 1] = d[(2 * k + 1) * n + k] = 1.1;
  return d;
}

// Whether the scan of every pair kept the distances as floats after the
// first join, after some join, after the last.
struct FloatsSeen {
  bool first = false, any = false, last = false;
  bool operator==(const FloatsSeen&) const = default;
};

FloatsSeen FloatsOf(const std::vector<double>& d, std::size_t n) {
  std::vector<double> upper;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) upper.push_back(d[i * n + j]);
  }
  Rng rng;
  rng.Seed(1);
  Tree tree(std::pmr::new_delete_resource());
  for (std::size_t k = 0; k < n; ++k) tree.Add(static_cast<std::int32_t>(k));
  Joiner joiner(upper, n, rng, tree, std::pmr::new_delete_resource(), NjSearch::kPlain);
  FloatsSeen seen;
  for (std::size_t joins = 0; joiner.live() > 3; ++joins) {
    joiner.JoinNext();
    if (joins == 0) seen.first = joiner.floats();
    seen.any = seen.any || joiner.floats();
    seen.last = joiner.floats();
  }
  return seen;
}

TEST(NeighbourJoining, FloatCellsGiveTheSameTreesAndDraws) {
  // The scan of every pair on floats, on doubles, the pruned search and the
  // adaptive one, on matrices whose distances are floats exactly to the end,
  // for some joins, never, or but for a few cells.
  const double ulp = std::ldexp(1.0, -23);
  struct Case {
    const char* what;
    std::vector<double> values;
    std::size_t odd;
    FloatsSeen floats;
  };
  const Case cases[] = {
      {"tied", {1.0}, 0, {true, true, true}},
      {"small integers", {1.0, 2.0, 3.0}, 0, {true, true, true}},
      {"floats for some joins", {1.0, 2.0, 3.0, 1.0 + 32 * ulp}, 0, {true, true, false}},
      {"floats whose first join is not", {1.0, 1.0 + ulp, 5.0}, 0, {false, false, false}},
      {"no float", {0.1, 0.2, 0.3}, 0, {false, false, false}},
      {"a few cells not floats", {1.0, 2.0, 3.0}, 3, {false, false, false}},
  };
  for (const Case& c : cases) {
    for (const std::size_t n : {40u, 130u, 220u}) {
      for (std::uint64_t seed = 1; seed <= 2; ++seed) {
        const std::vector<double> d = MatrixOf(n, c.values, c.odd, seed * 17 + n);
        EXPECT_TRUE(FloatsOf(d, n) == c.floats) << c.what << " " << n;
        const std::string doubles = Joined(d, n, seed, NjSearch::kPlainDoubles);
        EXPECT_EQ(Joined(d, n, seed, NjSearch::kPlain), doubles) << c.what << " " << n;
        EXPECT_EQ(Joined(d, n, seed, NjSearch::kPruned), doubles) << c.what << " " << n;
        EXPECT_EQ(Joined(d, n, seed, NjSearch::kAdaptive), doubles) << c.what << " " << n;
      }
    }
  }
}

TEST(NeighbourJoining, NoTieNoDraw) {
  const std::vector<double> d = RandomMatrix(60, 1000000, 5);
  Rng untouched;
  untouched.Seed(9);
  const std::string next = std::to_string(untouched.Next());
  for (const NjSearch search : {NjSearch::kPruned, NjSearch::kPlain, NjSearch::kAdaptive}) {
    const std::string text = Joined(d, 60, 9, search);
    EXPECT_EQ(text.substr(text.rfind(' ') + 1), next);
  }
}

TEST(NeighbourJoining, TiedPairsTakenUniformly) {
  // Six identical leaves: the first join is a draw among 15 pairs, each of
  // which shows as the first cherry written (the new node's leaves).
  const std::size_t n = 6;
  std::vector<double> d(n * n, 1.0);
  for (std::size_t i = 0; i < n; ++i) d[i * n + i] = 0.0;
  for (const NjSearch search : {NjSearch::kPruned, NjSearch::kPlain}) {
    std::vector<int> seen(n * n, 0);
    Rng rng;
    rng.Seed(3);
    for (int k = 0; k < 3000; ++k) {
      Tree tree(std::pmr::new_delete_resource());
      NeighbourJoining(d, n, rng, tree, std::pmr::new_delete_resource(), nullptr, nullptr, search);
      const Tree::Node& first = tree.nodes[n];  // the first internal node
      ++seen[tree.nodes[first.first_child].leaf * n + tree.nodes[first.last_child].leaf];
    }
    int pairs = 0;
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        const int c = seen[i * n + j] + seen[j * n + i];
        if (i >= j || c == 0) continue;
        ++pairs;
        // 200 expected; 5 standard deviations either side.
        EXPECT_GT(c, 130) << i << " " << j;
        EXPECT_LT(c, 270) << i << " " << j;
      }
    }
    EXPECT_EQ(pairs, 15);
  }
}

TEST(RowEntryCode, BoundsNeverAboveAndInOrder) {
  // In increasing order; a joining makes negative distances of a matrix
  // that is not a tree metric.
  const double values[] = {-1e300,    -3.5e38, -3.4e38, -1.0,   -1e-30, -5e-324,
                           0.0,       -0.0,    5e-324,  1e-310, 1e-30,  0.1,
                           0.1000001, 1.0 / 3, 1.0,     2.5,    1e10,   3.4028234663852886e38,
                           1e300};
  for (const std::size_t nodes : {4u, 1000u, 20000u, 1u << 20}) {
    const RowEntryCode code(nodes);
    const std::uint32_t node = static_cast<std::uint32_t>(nodes - 1);
    std::uint32_t last = 0;
    for (const double x : values) {
      const std::uint32_t e = code.Make(x, node);
      EXPECT_EQ(code.Node(e), node);
      EXPECT_LE(code.Bound(e), x) << x;
      EXPECT_GE(e, last) << x;  // grows with the distance
      if (std::fabs(x) > 1e-30 && std::fabs(x) < 1e30 && nodes <= 20000) {
        EXPECT_GT(code.Bound(e), x - std::fabs(x) * 0.004) << x << " " << nodes;
      }
      last = e;
    }
    EXPECT_LT(code.Make(1.0, 0), code.Make(1.0, 1));  // then by node
  }
  EXPECT_THROW(RowEntryCode(std::size_t{1} << 24), std::length_error);
}

TEST(DistanceReader, KeepsTheUpperTriangleAndTheFirstProblem) {
  struct Case {
    std::vector<double> cells;
    MatrixProblem::Kind kind;
    std::size_t row, column;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {{0, 1, 2, 1, 0, 3, 2, 3, 0}, MatrixProblem::kNone, 0, 0},
      {{0, 1, 2, 1, 0, 3, 2, 4, 0}, MatrixProblem::kAsymmetric, 2, 1},
      {{0, 1, 2, 1, 0, -3, 2, -3, 0}, MatrixProblem::kNegative, 1, 2},
      {{0, 1, 2, 1, 1, 3, 2, 3, inf}, MatrixProblem::kDiagonal, 1, 1},
      {{0, 1, 2, 1, 0, 3, 2, 3, inf}, MatrixProblem::kNotFinite, 2, 2},
      {{0, 1, 1e308, 1, 0, 3, 1e308, 3, 0}, MatrixProblem::kTooLarge, 0, 2},
  };
  for (const Case& c : cases) {
    std::vector<double> upper(UpperCells(3), -1.0);
    DistanceReader reader(3, upper);
    for (const double x : c.cells) reader.Take(x);
    const MatrixProblem p = reader.Finish();
    EXPECT_EQ(p.kind, c.kind);
    if (c.kind == MatrixProblem::kNone) {
      EXPECT_EQ(upper, (std::vector<double>{1, 2, 3}));
      continue;
    }
    EXPECT_EQ(p.row, c.row);
    EXPECT_EQ(p.column, c.column);
    EXPECT_EQ(p.value, c.cells[p.row * 3 + p.column]);
    if (c.kind == MatrixProblem::kAsymmetric) EXPECT_EQ(p.mirrored, 3.0);
  }
}

TEST(ReadPlainNumber, ThePlainFormsAndNoOther) {
  struct Case {
    const char* text;
    bool read;
    double value;
  };
  const Case cases[] = {
      {"0", true, 0.0},
      {"17", true, 17.0},
      {"-0", true, 0.0},
      {"+3", true, 3.0},
      {"0.5", true, 0.5},
      {"12.", true, 12.0},
      {".25", true, 0.25},
      {"-.5", true, -0.5},
      {"1e-3", true, 1e-3},
      {"2.5E+7", true, 2.5e7},
      {"0.1", true, 0.1},
      {"123456789012345678", true, 123456789012345678.0},
      {"1234567890123456789", false, 0},
      {"0123", false, 0},
      {"00.5", false, 0},
      {"08", false, 0},
      {"0x10", false, 0},
      {" 1", false, 0},
      {"1 ", false, 0},
      {"1_000", false, 0},
      {"Inf", false, 0},
      {"NaN", false, 0},
      {"", false, 0},
      {".", false, 0},
      {"-", false, 0},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"1e400", false, 0},
      {"1e-400", false, 0},
      {"4e-320", false, 0},
      {"1,5", false, 0},
      {"--1", false, 0},
      {"1.5.", false, 0},
  };
  for (const Case& c : cases) {
    double x = 42.0;
    EXPECT_EQ(ReadPlainNumber(c.text, x), c.read) << c.text;
    EXPECT_EQ(x, c.read ? c.value : 42.0) << c.text;
    if (c.read) EXPECT_FALSE(std::signbit(x) && x == 0.0) << c.text;
  }
  double negative_zero = 1.0;
  EXPECT_TRUE(ReadPlainNumber("-0.0", negative_zero));
  EXPECT_TRUE(std::signbit(negative_zero));
}

}  // namespace
}  // namespace tclvimbrae
