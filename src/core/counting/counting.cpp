// The counting engine: the entry point, its output (a sink fed a block of
// rows at a time), and the two paths of
// counting_plan.h over the stages of counting_stages.h.
#include "core/counting/counting.h"

#include <algorithm>
#include <string_view>

#include "core/counting/counting_plan.h"
#include "core/counting/counting_stages.h"

namespace tclvimbrae {
namespace {

using counting::kKeepBytes;
using counting::Output;
using counting::Path;
using counting::Plan;
using counting::PositionReader;
using counting::Recoded;

std::size_t PairsOf(std::size_t n) noexcept { return n < 2 ? 0 : n * (n - 1) / 2; }

// Rows a..last-1 of a block start at cells + this.
std::size_t RowOffset(std::size_t n, std::size_t first, std::size_t a) noexcept {
  return TriangleRow(n, a) - TriangleRow(n, first);
}

// The sink form: one block buffer, reused.
class SinkOutput final : public Output {
 public:
  SinkOutput(PairSink& sink, std::pmr::memory_resource* mr) : sink_(sink), cells_(mr) {}
  void Reserve(std::size_t cells) override { cells_.resize(cells); }
  PairCounts* Cells(std::size_t, std::size_t) noexcept override { return cells_.data(); }
  bool Done(const PairRowBlock& block) override { return sink_.Take(block); }
  bool KeepGoing() noexcept override { return sink_.KeepGoing(); }

 private:
  PairSink& sink_;
  std::pmr::vector<PairCounts> cells_;
};

struct Engine {
  const AlignmentView& view;
  std::span<const std::uint32_t> weights;
  std::span<std::size_t> residues;
  const CountOptions& options;
  const KernelInfo& kernel;
  counting::Costs costs;
  std::pmr::memory_resource* mr;
  Output& out;
};

}  // namespace

// The plan's costs (counting_stages.h), defined where the engine uses them.
counting::Costs counting::CostsOf(const KernelInfo& kernel, const CountOptions& options) noexcept {
  counting::Costs costs;
  costs.block = options.block_cost > 0 ? options.block_cost : kernel.block_cost;
  costs.bytes = kernel.byte_cost;
  return costs;
}

namespace {

using counting::CostsOf;

// Every pair byte by byte, block by block of positions, into one block of
// all rows; the sequences' residues too when count_residues.
bool CountBytes(Engine& e, PositionReader& reader, bool count_residues) {
  const std::size_t n = e.view.n;
  e.out.Reserve(PairsOf(n));
  PairCounts* cells = e.out.Cells(0, n);
  std::fill(cells, cells + PairsOf(n), PairCounts{});
  const kernels::BytesKernel bytes = e.kernel.bytes;
  reader.Restart();
  while (const std::size_t m = reader.Next()) {
    if (!e.out.KeepGoing()) return false;
    if (count_residues) counting::AddSequenceResidues(reader, m, e.residues);
    PairCounts* cell = cells;
    for (std::size_t a = 0; a + 1 < n; ++a) {
      for (std::size_t b = a + 1; b < n; ++b, ++cell) {
        const PairCounts c = bytes(reader.row(a), reader.row(b), m);
        cell->identical += c.identical;
        cell->aligned += c.aligned;
      }
    }
  }
  return n == 0 || e.out.Done({n, 0, n, cells});
}

constexpr std::size_t kFewWeighted = kFewSequences;

// Byte j of position k, whatever the layout.
struct RowsAt {
  const std::string_view* strings;
  unsigned char operator()(std::size_t j, std::size_t k) const noexcept {
    return static_cast<unsigned char>(strings[j][k]);
  }
};
struct ColumnsAt {
  const std::string_view* strings;
  unsigned char operator()(std::size_t j, std::size_t k) const noexcept {
    return static_cast<unsigned char>(strings[k][j]);
  }
};

// The counts of few sequences over weighted positions: every pair's and
// every sequence's, a position at a time, without a branch on the bytes.
struct FewTally {
  std::uint64_t identical[kFewWeighted * (kFewWeighted - 1) / 2] = {};
  std::uint64_t aligned[kFewWeighted * (kFewWeighted - 1) / 2] = {};
  std::uint64_t residues[kFewWeighted] = {};

  // Adds a position of n bytes c[0..n-1] counted w times.
  template <std::size_t N>
  void Add(const unsigned char* c, std::uint64_t w) noexcept {
    std::uint64_t g[N > 0 ? N : 1];
    for (std::size_t j = 0; j < N; ++j) {
      g[j] = c[j] != kGap;
      residues[j] += g[j] * w;
    }
    for (std::size_t a = 0, p = 0; a + 1 < N; ++a) {
      for (std::size_t b = a + 1; b < N; ++b, ++p) {
        const std::uint64_t both = (g[a] & g[b]) * w;
        aligned[p] += both;
        identical[p] += static_cast<std::uint64_t>(c[a] == c[b]) * both;
      }
    }
  }

  // Hands the counts of the n sequences to `out` as its one block, the
  // residues into `to` (none, or n entries).
  bool Hand(std::size_t n, std::span<std::size_t> to, Output& out) const {
    const std::size_t pairs = PairsOf(n);
    out.Reserve(pairs);
    PairCounts* cells = out.Cells(0, n);
    for (std::size_t p = 0; p < pairs; ++p) {
      cells[p] = {static_cast<std::uint32_t>(identical[p]), static_cast<std::uint32_t>(aligned[p])};
    }
    for (std::size_t j = 0; j < to.size(); ++j) to[j] = residues[j];
    return out.Done({n, 0, n, cells});
  }
};

// Positions between the counting's questions whether to go on.
constexpr std::size_t kFewStep = std::size_t{1} << 16;

// Few sequences (N of them) with weighted positions (a bootstrap replicate
// of a few long rows): every pair and every sequence's residues in one pass
// over the positions, each counted its weight times where it stands (no
// copy of the replicate).
template <std::size_t N, typename At>
bool CountFewWeighted(Engine& e, At at) {
  const std::size_t length = e.view.length;
  FewTally tally;
  for (std::size_t k0 = 0; k0 < length; k0 += kFewStep) {
    if (!e.out.KeepGoing()) return false;
    const std::size_t k1 = std::min(length, k0 + kFewStep);
    for (std::size_t k = k0; k < k1; ++k) {
      unsigned char c[N > 0 ? N : 1];
      for (std::size_t j = 0; j < N; ++j) c[j] = at(j, k);
      tally.Add<N>(c, e.weights[k]);
    }
  }
  return tally.Hand(N, e.residues, e.out);
}

// The same for n sequences, n <= kFewWeighted, of either layout.
template <typename At>
bool CountFewWeightedOf(Engine& e, At at) {
  switch (e.view.n) {
    case 1:
      return CountFewWeighted<1>(e, at);
    case 2:
      return CountFewWeighted<2>(e, at);
    case 3:
      return CountFewWeighted<3>(e, at);
    case 4:
      return CountFewWeighted<4>(e, at);
    case 5:
      return CountFewWeighted<5>(e, at);
    case 6:
      return CountFewWeighted<6>(e, at);
    case 7:
      return CountFewWeighted<7>(e, at);
    default:
      break;
  }
  return CountFewWeighted<kFewWeighted>(e, at);
}

// Counts the packed columns of `columns` for N sequences: as
// CountFewWeighted, the weights bytes.
template <std::size_t N>
bool CountPackedColumns(PackedColumns& columns, std::span<const std::uint8_t> weights,
                        std::span<std::size_t> residues, Output& out) {
  constexpr std::size_t kBatch = 1024;
  std::uint64_t batch[kBatch];
  FewTally tally;
  std::size_t k = 0, asked = 0;  // columns counted; and when last asked
  while (const std::size_t m = columns.Next(batch)) {
    if (m > weights.size() - k) return false;  // more columns than weights
    if (k - asked >= kFewStep || k == 0) {
      if (!out.KeepGoing()) return false;
      asked = k;
    }
    const std::uint8_t* w = weights.data() + k;
    for (std::size_t i = 0; i < m; ++i) {
      unsigned char c[N > 0 ? N : 1];
      for (std::size_t j = 0; j < N; ++j) c[j] = static_cast<unsigned char>(batch[i] >> (8 * j));
      tally.Add<N>(c, w[i]);
    }
    k += m;
  }
  if (columns.failed()) return false;
  if (N == 0) return true;  // no row, no block
  return tally.Hand(N, residues, out);
}

}  // namespace

// Rows per tile of later rows, and per block of rows (counting_stages.h).
std::size_t counting::LaterRows(std::size_t row_words) noexcept {
  const std::size_t row_bytes = std::max<std::size_t>(1, row_words) * sizeof(std::uint64_t);
  return std::clamp<std::size_t>((128u << 10) / row_bytes, 16, 1024);
}

std::size_t counting::TileRows(std::size_t n, std::size_t row_words) noexcept {
  const std::size_t cell_rows = counting::kBlockCells / std::max<std::size_t>(n, 1);
  return std::min(LaterRows(row_words), std::max<std::size_t>(16, cell_rows)) / 8 * 8;
}

namespace {

using counting::LaterRows;
using counting::TileRows;

// The recoded kernel over rows block.first..block.last-1 against every
// later row, a tile of later rows at a time.
bool CountDense(Engine& e, const kernels::PlaneRows& rows, std::size_t tile,
                const PairRowBlock& block, PairCounts* cells) {
  const std::size_t n = block.n;
  for (std::size_t b0 = block.first; b0 < n; b0 += tile) {
    if (!e.out.KeepGoing()) return false;
    const std::size_t b1 = std::min(n, b0 + tile);
    for (std::size_t a = block.first; a < block.last; ++a) {
      const std::size_t first = std::max(b0, a + 1);
      if (first < b1)
        e.kernel.rows(rows, a, first, b1, cells + RowOffset(n, block.first, a) + (first - a - 1));
    }
  }
  return true;
}

bool CountRowBlocks(Engine& e, const Recoded& recoded) {
  const std::size_t n = e.view.n;
  const std::size_t tile = TileRows(n, recoded.row_words);
  const std::size_t later = LaterRows(recoded.row_words);
  e.out.Reserve(std::min(PairsOf(n), tile * n));
  const kernels::PlaneRows rows = recoded.rows();
  for (std::size_t a0 = 0; a0 < n; a0 += tile) {
    const std::size_t a1 = std::min(n, a0 + tile);
    PairCounts* cells = e.out.Cells(a0, a1);
    const PairRowBlock block{n, a0, a1, cells};
    if (!CountDense(e, rows, later, block, cells)) return false;
    counting::CountSparse(recoded, block, cells);
    if (!e.out.KeepGoing() || !e.out.Done(block)) return false;
  }
  return true;
}

bool CountPlanes(Engine& e, PositionReader& reader, const Plan& plan) {
  std::array<unsigned char, 256> code{};
  std::size_t distinct = 0;
  if (!counting::DenseAlphabet(reader, e.view.n, plan, code, distinct, e.out)) return false;
  Recoded recoded(e.mr);
  if (!counting::Recode(reader, e.view.n, plan, code, distinct, recoded, e.out)) return false;
  return CountRowBlocks(e, recoded);
}

bool Run(Engine& e) {
  const std::size_t n = e.view.n;
  std::fill(e.residues.begin(), e.residues.end(), std::size_t{0});
  if (n == 0) return true;  // no row, no block
  const CountPath path = e.options.path;
  if (!e.weights.empty() && n <= kFewWeighted && path != CountPath::kPlanes) {
    return e.view.layout == Layout::kRows ? CountFewWeightedOf(e, RowsAt{e.view.strings.data()})
                                          : CountFewWeightedOf(e, ColumnsAt{e.view.strings.data()});
  }
  PositionReader reader(e.view, e.weights, e.mr);
  if (path == CountPath::kBytes ||
      (path == CountPath::kAuto && counting::BytesBeforeSurvey(e.costs, n)))
    return CountBytes(e, reader, true);
  // The survey, the dense alphabet and the recoding read the alignment:
  // copied into rows once, where that takes no more than kKeepBytes, rather
  // than block by block three times.
  reader.Keep(kKeepBytes);
  std::pmr::vector<std::uint64_t> positions_at(n + 1, e.mr);
  if (!counting::Survey(reader, n, positions_at, e.residues, e.out)) return false;
  Plan plan = counting::MakePlan(e.costs, n, positions_at, e.options.by_hand);
  if (path == CountPath::kPlanes) plan = counting::WithPath(plan, Path::kPlanes);
  if (plan.path == Path::kBytes) return CountBytes(e, reader, false);
  return CountPlanes(e, reader, plan);
}

bool Count(const AlignmentView& view, std::span<const std::uint32_t> weights,
           std::span<std::size_t> residues, Output& out, std::pmr::memory_resource* mr,
           const CountOptions& options) {
  const KernelInfo& kernel = InfoOf(options.kernel.value_or(ThreadKernel()));
  Engine e{view, weights, residues, options, kernel, CostsOf(kernel, options), mr, out};
  return Run(e);
}

// CountPackedColumns for n sequences.
bool CountPackedColumnsOf(std::size_t n, PackedColumns& columns,
                          std::span<const std::uint8_t> weights, std::span<std::size_t> residues,
                          Output& out) {
  switch (n) {
    case 0:
      return CountPackedColumns<0>(columns, weights, residues, out);
    case 1:
      return CountPackedColumns<1>(columns, weights, residues, out);
    case 2:
      return CountPackedColumns<2>(columns, weights, residues, out);
    case 3:
      return CountPackedColumns<3>(columns, weights, residues, out);
    case 4:
      return CountPackedColumns<4>(columns, weights, residues, out);
    case 5:
      return CountPackedColumns<5>(columns, weights, residues, out);
    case 6:
      return CountPackedColumns<6>(columns, weights, residues, out);
    case 7:
      return CountPackedColumns<7>(columns, weights, residues, out);
    default:
      break;
  }
  return CountPackedColumns<kFewWeighted>(columns, weights, residues, out);
}

}  // namespace

bool CountFewColumns(std::size_t n, PackedColumns& columns, std::span<const std::uint8_t> weights,
                     std::span<std::size_t> residues, PairSink& sink,
                     std::pmr::memory_resource* mr) {
  SinkOutput out(sink, mr);
  return CountPackedColumnsOf(n, columns, weights, residues, out);
}

bool CountPairs(const AlignmentView& view, std::span<const std::uint32_t> weights,
                std::span<std::size_t> residues, PairSink& sink, std::pmr::memory_resource* mr,
                const CountOptions& options) {
  SinkOutput out(sink, mr);
  return Count(view, weights, residues, out, mr, options);
}

}  // namespace tclvimbrae
