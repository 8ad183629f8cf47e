#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/distances/pair_values.h"

namespace tclvimbrae {
namespace {

TEST(Distances, MeasuresOfHandCountedPairs) {
  struct Case {
    std::uint32_t identical, aligned;
    double want;
  };
  const Case aligned[] = {
      {0, 0, 1.0},  // no aligned position
      {3, 4, 0.25},
      {5, 5, 0.0},
      // 1 - 66.66666666666667 / 100, not 1 - 2/3 (0.33333333333333337).
      {2, 3, 0.33333333333333326},
  };
  for (const auto& c : aligned) {
    SCOPED_TRACE(std::to_string(c.identical) + "/" + std::to_string(c.aligned));
    const double d = AlignedDistance({c.identical, c.aligned});
    EXPECT_EQ(d, c.want);
    EXPECT_FALSE(std::signbit(d));
  }
  EXPECT_EQ(ShorterDistance(2, 3, 4), 0.33333333333333337);  // 1 - 2/3
  EXPECT_EQ(ShorterDistance(3, 5, 4), 0.25);
  EXPECT_EQ(ShorterDistance(0, 0, 5), 1.0);
  EXPECT_EQ(ShorterDistance(0, 5, 0), 1.0);
}

// Values inside every formula's domain, against constants worked out by
// hand: ln 2, -ln 0.45, -(3/4) ln(1/3).
TEST(Distances, CorrectionsInsideTheirDomain) {
  EXPECT_DOUBLE_EQ(Corrected(Correction::kPoisson, 0.5), 0.69314718055994531);
  EXPECT_DOUBLE_EQ(Corrected(Correction::kKimura, 0.5), 0.79850769621777162);
  EXPECT_DOUBLE_EQ(Corrected(Correction::kJukesCantor, 0.5), 0.82395921650108226);
  EXPECT_EQ(Corrected(Correction::kNone, 0.37), 0.37);
}

// At and past saturation, and where the formula passes the cap inside its
// domain, every correction gives kMaxDistance.
TEST(Distances, SaturationGivesTheCap) {
  struct Case {
    Correction correction;
    double p;
    double want;  // < 0: the formula itself, below the cap
  };
  const Case cases[] = {
      {Correction::kPoisson, 1.0, kMaxDistance},         // ln 0
      {Correction::kPoisson, 1.0 - 1e-5, kMaxDistance},  // 11.5 > 10
      {Correction::kPoisson, 1.0 - 1e-4, -1},            // 9.21
      {Correction::kKimura, 0.86, kMaxDistance},         // 1 - p - 0.2p^2 < 0
      {Correction::kKimura, 1.0, kMaxDistance},
      {Correction::kKimura, 0.8541, kMaxDistance},     // 12.8 > 10
      {Correction::kKimura, 0.854, -1},                // 8.9
      {Correction::kJukesCantor, 0.75, kMaxDistance},  // 1 - (4/3) 0.75 is 0
      {Correction::kJukesCantor, 0.9, kMaxDistance},
      {Correction::kJukesCantor, 0.7499, -1},  // 6.9
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("p = " + std::to_string(c.p));
    const double d = Corrected(c.correction, c.p);
    if (c.want > 0) {
      EXPECT_EQ(d, c.want);
      continue;
    }
    double formula = 0;
    switch (c.correction) {
      case Correction::kPoisson:
        formula = -std::log(1.0 - c.p);
        break;
      case Correction::kKimura:
        formula = -std::log(1.0 - c.p - 0.2 * c.p * c.p);
        break;
      default:
        formula = -0.75 * std::log(1.0 - 4.0 / 3.0 * c.p);
        break;
    }
    EXPECT_LT(formula, kMaxDistance);
    EXPECT_EQ(d, formula);
  }
}

// Over p from 0 to 1, each correction starts at +0.0, is finite, never
// below p nor above the cap, and never decreases.
TEST(Distances, CorrectionsRiseFromZeroToTheCap) {
  for (const Correction c :
       {Correction::kNone, Correction::kPoisson, Correction::kKimura, Correction::kJukesCantor}) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(Corrected(c, 0.0), 0.0);
    EXPECT_FALSE(std::signbit(Corrected(c, 0.0)));
    double last = 0.0;
    for (int k = 0; k <= 1 << 14; ++k) {
      const double p = k / static_cast<double>(1 << 14);
      const double d = Corrected(c, p);
      ASSERT_TRUE(std::isfinite(d)) << p;
      ASSERT_GE(d, last) << p;
      ASSERT_GE(d, p) << p;
      ASSERT_LE(d, c == Correction::kNone ? 1.0 : kMaxDistance) << p;
      last = d;
    }
    EXPECT_EQ(last, c == Correction::kNone ? 1.0 : kMaxDistance);
  }
}

}  // namespace
}  // namespace tclvimbrae
