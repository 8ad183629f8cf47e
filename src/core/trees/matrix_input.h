// Distance matrices for neighbour joining: what makes one unfit, and its
// reading, cell by cell in row order, into the strict upper triangle that
// the joining works on.
#ifndef TCLVIMBRAE_CORE_TREES_MATRIX_INPUT_H
#define TCLVIMBRAE_CORE_TREES_MATRIX_INPUT_H

#include <cstddef>
#include <span>

namespace tclvimbrae {

// What makes a matrix unfit for neighbour joining, at which cell, with the
// cell's value (and, for kAsymmetric, that of cell (column, row)).
struct MatrixProblem {
  enum Kind {
    kNone,
    kNotFinite,   // an infinite cell
    kNegative,    // a negative cell
    kDiagonal,    // a non-zero diagonal cell
    kAsymmetric,  // cell (row, column) differs from (column, row)
    kTooLarge,    // a cell so large that sums of the matrix would overflow
  } kind = kNone;
  std::size_t row = 0;
  std::size_t column = 0;
  double value = 0.0;
  double mirrored = 0.0;
};

// The number of cells of the strict upper triangle of an n x n matrix.
constexpr std::size_t UpperCells(std::size_t n) noexcept { return n < 2 ? 0 : n * (n - 1) / 2; }

// Takes the cells of an n x n matrix in row order, keeps those above the
// diagonal in upper (UpperCells(n) doubles; cell (i, j), i < j, at
// TriangleRow(n, i) + j - i - 1), and notes the first problem in row order:
// a cell that is not finite, negative, a non-zero diagonal, or unlike its
// mirror above the diagonal; failing those, the largest cell when sums of
// it would overflow. Once a problem is noted, cells are still taken (the
// caller may go on reading) but no longer kept.
class DistanceReader {
 public:
  DistanceReader(std::size_t n, std::span<double> upper) noexcept : n_(n), upper_(upper) {}
  // The next cell, in row order; at most n * n of them.
  void Take(double x) noexcept;
  // The first problem of the matrix taken, or kNone; call it once all n * n
  // cells are in.
  MatrixProblem Finish() const noexcept;

 private:
  std::size_t n_;
  std::span<double> upper_;
  std::size_t row_ = 0, column_ = 0;
  double largest_ = 0.0;
  std::size_t largest_row_ = 0, largest_column_ = 0;
  MatrixProblem problem_;
};

}  // namespace tclvimbrae

#endif  // TCLVIMBRAE_CORE_TREES_MATRIX_INPUT_H
