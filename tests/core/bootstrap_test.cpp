#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/bootstrap/column_draws.h"
#include "core/distances/pair_values.h"
#include "reference/reference.h"
#include "reference/replicate.h"

namespace tclvimbrae {
namespace {

std::vector<double> Distances(const std::vector<std::string_view>& columns,
                              const std::vector<std::uint32_t>& picks, std::size_t n) {
  auto* mr = std::pmr::get_default_resource();
  Replicate rep(columns, picks, n, mr);
  PairTriangle t(n, mr);
  CountReplicatePairs(rep, t, mr);
  std::vector<double> out(n * n, 0.0);
  for (std::size_t a = 0; a < n; ++a)
    for (std::size_t b = a + 1; b < n; ++b)
      out[a * n + b] = out[b * n + a] =
          ReplicateDistance(t.at(a, b).identical, rep.residues(a), rep.residues(b));
  return out;
}

TEST(Replicate, BuildsRowsFromPickedColumns) {
  const std::vector<std::string_view> columns = {"AA.", "CGC", "DDD", ".KK", "EEQ"};
  struct Case {
    std::vector<std::uint32_t> picks;
    std::vector<std::string> rows;
    std::vector<std::size_t> residues;
    std::vector<double> distances;
  };
  const Case cases[] = {
      {{2, 4, 4, 4, 4},
       {"DEEEE", "DEEEE", "DQQQQ"},
       {5, 5, 5},
       {0.0, 0.0, 0.8, 0.0, 0.0, 0.8, 0.8, 0.8, 0.0}},
      {{2, 1, 2, 3, 0},
       {"DCD.A", "DGDKA", "DCDK."},
       {4, 5, 4},
       {0.0, 0.25, 0.25, 0.25, 0.0, 0.25, 0.25, 0.25, 0.0}},
  };
  for (const auto& c : cases) {
    Replicate rep(columns, c.picks, 3, std::pmr::get_default_resource());
    ASSERT_EQ(rep.length(), 5u);
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(rep.row(j), c.rows[j]);
      EXPECT_EQ(rep.residues(j), c.residues[j]);
    }
    EXPECT_EQ(Distances(columns, c.picks, 3), c.distances);
  }
}

TEST(Replicate, DistanceRoundsQuotientThenDifference) {
  // 1 - (2/3 rounded) is 0.33333333333333337, not the double nearest 1/3.
  const auto d = Distances({"AA", "BB", "CD"}, {0, 1, 2}, 2);
  EXPECT_EQ(d[1], 1.0 - 2.0 / 3.0);
  EXPECT_NE(d[1], 1.0 / 3.0);
  EXPECT_EQ(d[1], d[2]);
}

TEST(Replicate, SequenceWithoutResiduesIsAtDistanceOne) {
  // One column, A.C: sequence 1 has no residue, 0 and 2 differ.
  EXPECT_EQ(Distances({"A.C"}, {0}, 3), (std::vector<double>{0, 1, 1, 1, 0, 1, 1, 1, 0}));
  EXPECT_EQ(ReplicateDistance(0, 0, 0), 1.0);
}

TEST(Rng, SameSeedSameStreamAndDifferentSeedsDiffer) {
  Rng a{}, b{}, c{};
  a.Seed(42);
  b.Seed(42);
  c.Seed(43);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    const auto x = a.Next();
    EXPECT_EQ(x, b.Next());
    differs |= x != c.Next();
  }
  EXPECT_TRUE(differs);
}

TEST(Rng, BelowStaysInRangeAndReachesEveryValue) {
  Rng rng{};
  rng.Seed(7);
  for (std::uint64_t bound : {1ull, 2ull, 3ull, 5ull, 17ull, 1000ull}) {
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 20000; ++i) {
      const auto v = rng.Below(bound);
      ASSERT_LT(v, bound);
      seen.insert(v);
    }
    EXPECT_EQ(seen.size(), bound);
  }
}

TEST(Rng, ThreadGeneratorIsSeededOnFirstUse) {
  Rng& rng = ThreadRng();
  EXPECT_TRUE(rng.seeded());
  EXPECT_EQ(&rng, &ThreadRng());
}

// Two threads started together, each seeding its own generator at its first
// use: their identities differ and so do their first replicates (64 draws
// over 1000 columns: equal by chance with probability 1000^-64).
TEST(Rng, TwoThreadsDrawDifferentFirstReplicates) {
  struct Seen {
    std::uint64_t identity = 0;
    std::vector<std::uint32_t> picks = std::vector<std::uint32_t>(64);
  };
  Seen seen[2];
  // Both threads stay alive until both have drawn, so that neither can
  // inherit the other's thread-local storage or number.
  std::atomic<int> drawn{0};
  auto work = [&drawn](Seen* s) {
    s->identity = ThreadIdentity();
    DrawColumns(ThreadRng(), 1000, s->picks);
    ++drawn;
    while (drawn.load() < 2) std::this_thread::yield();
  };
  std::thread first(work, &seen[0]);
  std::thread second(work, &seen[1]);
  first.join();
  second.join();
  EXPECT_NE(seen[0].identity, seen[1].identity);
  EXPECT_NE(seen[0].identity, ThreadIdentity());
  EXPECT_NE(seen[0].picks, seen[1].picks);
}

TEST(DrawColumns, OddColumnsOfAWideAlignmentAreDrawn) {
  // A draw from 15 bits could never reach an odd column of 65536.
  Rng rng{};
  rng.Seed(1);
  std::vector<std::uint32_t> picks(65536);
  DrawColumns(rng, picks.size(), picks);
  std::size_t odd = 0;
  for (auto p : picks) {
    ASSERT_LT(p, 65536u);
    odd += p & 1;
  }
  // Binomial(65536, 1/2): mean 32768, sd 128; 10 sd either side.
  EXPECT_GT(odd, 32768u - 1280u);
  EXPECT_LT(odd, 32768u + 1280u);
}

TEST(DrawWeights, TheSameWeightsAsCountingTheDrawnColumns) {
  for (const std::size_t columns : {std::size_t{1}, std::size_t{7}, std::size_t{65537}}) {
    Rng a{}, b{};
    a.Seed(42);
    b.Seed(42);
    std::vector<std::uint32_t> picks(columns), counted(columns), drawn(columns, 99);
    DrawColumns(a, columns, picks);
    CountPicks(picks, counted);
    DrawWeights(b, drawn);
    EXPECT_EQ(drawn, counted) << columns;
    EXPECT_EQ(a.Next(), b.Next()) << columns;  // as many draws made
  }
}

// As bytes: the same weights from the same draws, the generator left where
// DrawWeights leaves it (one column short of 256 and past it, and long).
TEST(DrawByteWeights, TheSameWeightsAndDrawsAsDrawWeights) {
  for (const std::size_t columns :
       {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{100003}}) {
    Rng a{}, b{};
    a.Seed(7);
    b.Seed(7);
    std::vector<std::uint32_t> wide(columns);
    std::vector<std::uint8_t> bytes(columns, 99);
    DrawWeights(a, wide);
    ASSERT_TRUE(DrawByteWeights(b, std::span<std::uint8_t>(bytes))) << columns;
    EXPECT_EQ(std::vector<std::uint32_t>(bytes.begin(), bytes.end()), wide) << columns;
    EXPECT_EQ(a.Next(), b.Next()) << columns;
  }
}

// A generator that draws column 0 every time.
struct Always0 {
  int draws = 0;
  std::uint64_t Below(std::uint64_t) noexcept { return ++draws, 0; }
};

TEST(DrawByteWeights, AColumnDrawnMoreThan255TimesIsReported) {
  for (const std::size_t columns : {std::size_t{255}, std::size_t{256}, std::size_t{600}}) {
    Always0 g;
    std::vector<std::uint8_t> bytes(columns, 1);
    EXPECT_EQ(DrawByteWeights(g, std::span<std::uint8_t>(bytes)), columns < 256) << columns;
    EXPECT_EQ(g.draws, static_cast<int>(columns));  // every draw made
    EXPECT_EQ(bytes[0], columns % 256) << columns;
    EXPECT_EQ(bytes[columns - 1], 0) << columns;
  }
}

}  // namespace
}  // namespace tclvimbrae
