// Reading a distance matrix cell by cell: the first cell that makes it unfit
// (not finite, negative, a diagonal other than 0, asymmetric), or sums too
// large for the joining; the upper triangle kept as it is read.
#include "core/trees/matrix_input.h"

#include <cmath>

#include "core/counting/alignment.h"

namespace tclvimbrae {

void DistanceReader::Take(double x) noexcept {
  const std::size_t i = row_, j = column_;
  if (++column_ == n_) {
    column_ = 0;
    ++row_;
  }
  if (problem_.kind != MatrixProblem::kNone) return;
  const auto note = [&](MatrixProblem::Kind kind, double mirrored = 0.0) {
    problem_ = {kind, i, j, x, mirrored};
  };
  if (!std::isfinite(x)) return note(MatrixProblem::kNotFinite);
  if (x < 0.0) return note(MatrixProblem::kNegative);
  if (i == j && x != 0.0) return note(MatrixProblem::kDiagonal);
  if (j < i) {
    const double above = upper_[TriangleRow(n_, j) + i - j - 1];
    if (x != above) return note(MatrixProblem::kAsymmetric, above);
  } else if (j > i) {
    upper_[TriangleRow(n_, i) + j - i - 1] = x;
  }
  if (x > largest_) {
    largest_ = x;
    largest_row_ = i;
    largest_column_ = j;
  }
}

MatrixProblem DistanceReader::Finish() const noexcept {
  if (problem_.kind != MatrixProblem::kNone) return problem_;
  // Q sums up to 3 n cells; a matrix whose sums could overflow is refused.
  if (n_ > 0 && !std::isfinite(largest_ * 4.0 * static_cast<double>(n_))) {
    return {MatrixProblem::kTooLarge, largest_row_, largest_column_, largest_, 0.0};
  }
  return {};
}

}  // namespace tclvimbrae
