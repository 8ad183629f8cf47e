// The corrections for multiple substitutions at one site (Corrected:
// Poisson, Kimura, Jukes-Cantor), each a scaled -ln capped at kMaxDistance
// past its formula's domain; the other values are inline in pair_values.h.
#include "core/distances/pair_values.h"

#include <cmath>

namespace tclvimbrae {
namespace {

// scale * -ln(x), capped at kMaxDistance; x <= 0 (past the formula's
// domain) gives the cap. Subtracting from +0.0 keeps ln(1) from giving -0.0.
double MinusLog(double x, double scale) noexcept {
  if (!(x > 0.0)) return kMaxDistance;
  const double d = 0.0 - scale * std::log(x);
  return d < kMaxDistance ? d : kMaxDistance;
}

}  // namespace

double Corrected(Correction correction, double p) noexcept {
  switch (correction) {
    case Correction::kNone:
      return p;
    case Correction::kPoisson:
      return MinusLog(1.0 - p, 1.0);
    case Correction::kKimura:
      return MinusLog(1.0 - p - 0.2 * p * p, 1.0);
    case Correction::kJukesCantor:
      return MinusLog(1.0 - 4.0 / 3.0 * p, 0.75);
  }
  return p;
}

}  // namespace tclvimbrae
