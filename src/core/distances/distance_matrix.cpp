// The distance matrix filled from the engine's blocks: a sink that writes
// each pair's distance (PairDistance) into the strict upper triangle.
#include "core/distances/distance_matrix.h"

#include "core/counting/alignment.h"

namespace tclvimbrae {
namespace {

// Writes each block's pairs into the strict upper triangle.
class MatrixSink final : public PairSink {
 public:
  MatrixSink(const DistanceChoice& rule, std::span<double> d, std::size_t n,
             std::span<const std::size_t> residues, KeepGoingFn keep_going, void* context) noexcept
      : rule_(rule),
        d_(d),
        n_(n),
        residues_(residues),
        keep_going_(keep_going),
        context_(context) {}

  bool Take(const PairRowBlock& block) override {
    for (std::size_t a = block.first; a < block.last; ++a) {
      const PairCounts* row = block.row(a);
      double* out = d_.data() + TriangleRow(n_, a);
      for (std::size_t b = a + 1; b < n_; ++b) {
        out[b - a - 1] = PairDistance(rule_, row[b - a - 1], residues_[a], residues_[b]);
      }
    }
    return KeepGoing();
  }

  bool KeepGoing() noexcept override { return keep_going_ == nullptr || keep_going_(context_); }

 private:
  DistanceChoice rule_;
  std::span<double> d_;
  std::size_t n_;
  std::span<const std::size_t> residues_;
  KeepGoingFn keep_going_;
  void* context_;
};

}  // namespace

bool FillDistanceMatrix(const AlignmentView& view, std::span<const std::uint32_t> weights,
                        const DistanceChoice& rule, std::span<double> d,
                        std::span<std::size_t> residues, std::pmr::memory_resource* mr,
                        KeepGoingFn keep_going, void* context) {
  MatrixSink sink(rule, d, view.n, residues, keep_going, context);
  return CountPairs(view, weights, residues, sink, mr);
}

}  // namespace tclvimbrae
