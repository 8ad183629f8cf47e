// An interim PreparedPairs: no survey, plan or recoding, every pair of a
// band counted byte by byte over the raw rows with the bytes kernel of the
// kernel table (rows) or a plain loop (columns), residues counted as the
// engine counts them (every byte but the gap). It gives CountPairs' counts
// and serves until the band counting of the engine itself takes its place.
#include <algorithm>
#include <vector>

#include "core/counting/pair_bands.h"

namespace tclvimbrae {

struct BandScratch::Storage {
  explicit Storage(std::pmr::memory_resource* mr) : cells(mr) {}
  std::pmr::vector<PairCounts> cells;
};

BandScratch::BandScratch(std::pmr::memory_resource* mr)
    : storage_(std::make_unique<Storage>(mr)) {}
BandScratch::~BandScratch() = default;

struct PreparedPairs::State {
  AlignmentView view;
  kernels::BytesKernel bytes = nullptr;
};

PreparedPairs::PreparedPairs(std::pmr::memory_resource* mr)
    : mr_(mr), state_(std::make_unique<State>()) {}
PreparedPairs::~PreparedPairs() = default;

std::size_t PreparedPairs::n() const noexcept { return state_->view.n; }

bool PreparedPairs::Prepare(const AlignmentView& view, std::span<std::size_t> residues,
                            const CountOptions& options, bool (*keep_going)(void*) noexcept,
                            void* context) {
  state_->view = view;
  state_->bytes = InfoOf(options.kernel.value_or(ThreadKernel())).bytes;
  for (std::size_t j = 0; j < view.n; ++j) {
    if (keep_going != nullptr && j % 256 == 0 && !keep_going(context)) return false;
    std::size_t count = 0;
    for (std::size_t k = 0; k < view.length; ++k) {
      const char c = view.layout == Layout::kRows ? view.strings[j][k] : view.strings[k][j];
      count += static_cast<unsigned char>(c) != kGap;
    }
    if (j < residues.size()) residues[j] = count;
  }
  return true;
}

bool PreparedPairs::CountBand(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1,
                              BandScratch& scratch, BandSink& sink) const {
  const AlignmentView& v = state_->view;
  std::pmr::vector<PairCounts>& cells = scratch.storage_->cells;
  a1 = std::min(a1, v.n);
  b1 = std::min(b1, v.n);
  for (std::size_t a = a0; a < a1; ++a) {
    const std::size_t lo = std::max(b0, a + 1);
    if (lo >= b1) continue;
    cells.assign(b1 - lo, PairCounts{});
    for (std::size_t b = lo; b < b1; ++b) {
      PairCounts& c = cells[b - lo];
      if (v.layout == Layout::kRows) {
        c = state_->bytes(reinterpret_cast<const unsigned char*>(v.strings[a].data()),
                          reinterpret_cast<const unsigned char*>(v.strings[b].data()), v.length);
      } else {
        for (std::size_t k = 0; k < v.length; ++k) {
          const auto x = static_cast<unsigned char>(v.strings[k][a]);
          const auto y = static_cast<unsigned char>(v.strings[k][b]);
          if (x != kGap && y != kGap) {
            ++c.aligned;
            c.identical += x == y;
          }
        }
      }
    }
    if (!sink.Row(a, lo, cells)) return false;
  }
  return true;
}

}  // namespace tclvimbrae
