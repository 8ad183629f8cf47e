/*
 * Pins the counting of identical residues in aligned sequences, from single pairs up to whole
 * alignments. Pairs with known answers come first and fix what counts as a match, a gap and an
 * empty comparison. The triangular pair table is then checked for its indexing, since the last
 * test reads its results through it. That test fills the table from random rows and compares every
 * pair with the single-pair functions pinned earlier.
 */
#include "core/counting/alignment.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/counting/counting.h"
#include "core/distances/pair_values.h"
#include "reference/reference.h"

namespace tclvimbrae {
namespace {

struct PrimitiveCase {
  const char* a;
  const char* b;
  // Number of places where both strings hold the same residue.
  double seqmatch;
  // Percentage of those among the places where both hold a residue: ACD.E / AGDKE has 3 equal out
  // of 4 compared, so 75.
  double seqmatch2;
};

TEST(Primitives, HandCheckedPairs) {
  // ('-' and a space are residues: only '.' is a gap. The last pair never
  // has residues at the same place.)
  const PrimitiveCase cases[] = {
      {"ACD.E", "AGDKE", 3, 75}, {"ACD.E", ".CDKQ", 2, 200.0 / 3}, {".....", "ACDEF", 0, 0},
      {"acdef", "ACDEF", 0, 0},  {"A-C.E", "A-C.E", 4, 100},       {"A C.E", "A C.E", 4, 100},
      {"AC...", "...DE", 0, 0},
  };

  for (const auto& c : cases) {
    const int len = static_cast<int>(std::string(c.a).size());
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(SeqMatch(c.a, c.b, len), c.seqmatch);
    // Swapping the strings must change nothing, even when the gaps lie in only one of them.
    EXPECT_EQ(SeqMatch(c.b, c.a, len), c.seqmatch);
    EXPECT_EQ(SeqMatch2(c.a, c.b, len), c.seqmatch2);
    EXPECT_EQ(SeqMatch2(c.b, c.a, len), c.seqmatch2);
  }
}

TEST(Primitives, NonPositiveLengthGivesZero) {
  EXPECT_EQ(SeqMatch("AAA", "AAA", 0), 0.0);
  EXPECT_EQ(SeqMatch("AAA", "AAA", -3), 0.0);
  EXPECT_EQ(SeqMatch2("AAA", "AAA", 0), 0.0);
  EXPECT_EQ(SeqMatch2("AAA", "AAA", -3), 0.0);
}

TEST(Primitives, PercentIdentityMultipliesBeforeDividing) {
  // 1 * 100 / 3 rounds differently from (1 / 3) * 100.
  EXPECT_EQ(PercentIdentity({1, 3}), 100.0 / 3.0);
  // Only A matches in three compared places, so this reaches the same 1 of 3 from strings.
  EXPECT_EQ(SeqMatch2("ACD", "AGE", 3), 100.0 / 3.0);
}

TEST(Primitives, FractionAndRatio) {
  // 3 / 4 gives 0.75, so the 5 stays out of the quotient; a zero among the last two arguments
  // gives 0.
  EXPECT_EQ(IdentityFraction(3, 4, 5), 0.75);
  EXPECT_EQ(IdentityFraction(2, 0, 5), 0.0);
  EXPECT_EQ(IdentityFraction(0, 5, 0), 0.0);
  // The smaller length goes over the larger, so both orders give 4 / 5.
  EXPECT_EQ(LengthRatio(4, 5), 0.8);
  EXPECT_EQ(LengthRatio(5, 4), 0.8);
  EXPECT_EQ(LengthRatio(0, 3), 0.0);
  EXPECT_EQ(LengthRatio(0, 0), 0.0);  // both empty: 0, never NaN
  EXPECT_EQ(LengthRatio(7, 7), 1.0);
}

TEST(Primitives, ResidueCount) {
  EXPECT_EQ(ResidueCount(""), 0u);
  EXPECT_EQ(ResidueCount("....."), 0u);
  EXPECT_EQ(ResidueCount("A-C.E"), 4u);
}

TEST(PairTriangle, IndexesEveryPairOnce) {
  for (std::size_t n : {0u, 1u, 2u, 3u, 7u, 64u}) {
    PairTriangle t(n, std::pmr::get_default_resource());
    std::uint32_t next = 1;
    // Each pair gets its own number, for n = 3 (0,1)=1, (0,2)=2, (1,2)=3; two pairs sharing a cell
    // would show as an overwritten number.
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = a + 1; b < n; ++b) t.at(a, b) = {next++, 0};
    next = 1;
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = a + 1; b < n; ++b) {
        EXPECT_EQ(t.at(b, a).identical, next);
        EXPECT_EQ(t.at(a, b).identical, next++);
      }
      // The last row has no pair to its right, so it has no first cell to compare.
      if (a + 1 < n) EXPECT_EQ(t.row(a), &t.at(a, a + 1));
    }
  }
}

// Random alignments: every byte value 1..255, with many gaps.
std::vector<std::string> RandomAlignment(std::mt19937_64& gen, std::size_t n, std::size_t len) {
  std::uniform_int_distribution<int> byte(1, 255);
  std::bernoulli_distribution gap(0.5);
  std::uniform_int_distribution<int> small(0, 3);  // a small alphabet, so matches happen
  std::bernoulli_distribution wide(0.3);
  // Rows start as all gaps, and about half the places are then overwritten.
  std::vector<std::string> rows(n, std::string(len, '.'));
  for (auto& row : rows)
    for (auto& ch : row)
      if (!gap(gen)) ch = static_cast<char>(wide(gen) ? byte(gen) : 'A' + small(gen));
  return rows;
}

TEST(CountPairs, MatchesPairByPairLoop) {
  std::mt19937_64 gen(20261218);
  std::uniform_int_distribution<std::size_t> size_n(0, 40);
  std::uniform_int_distribution<std::size_t> size_len(0, 300);
  for (int trial = 0; trial < 60; ++trial) {
    const std::size_t n = size_n(gen);
    const std::size_t len = size_len(gen);
    const auto rows = RandomAlignment(gen, n, len);
    std::vector<std::string_view> views(rows.begin(), rows.end());
    PairTriangle t(n, std::pmr::get_default_resource());
    // No weights are passed, so each position counts once, as in the pair functions below.
    CountPairs({views, n, len, Layout::kRows}, {}, {}, t, std::pmr::get_default_resource());
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = a + 1; b < n; ++b) {
        const PairCounts c = t.at(a, b);
        const int l = static_cast<int>(len);
        ASSERT_EQ(c.identical, SeqMatch(rows[a].data(), rows[b].data(), l))
            << "n=" << n << " len=" << len << " pair " << a << "," << b;
        // The percentage also depends on the number of places compared, which the check of
        // identical alone would miss.
        ASSERT_EQ(PercentIdentity(c), SeqMatch2(rows[a].data(), rows[b].data(), l));
      }
    }
  }
}

}  // namespace
}  // namespace tclvimbrae
