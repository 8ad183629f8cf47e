// Bands of pairs over the engine's stages: Prepare runs the survey, the
// plan and the recoding of counting_stages.h once and keeps their result;
// CountBand counts a band tile by tile, a chunk of its rows against a chunk
// of the later sequences: the recoded kernel over sub-tiles of later rows
// that stay in cache while every row of the chunk is counted against them,
// then the sparse positions of the tile (each residue's place among its
// position's later ones kept from tile to tile); or, on the bytes path,
// every pair of the tile byte by byte over the raw rows.
#include "core/counting/pair_bands.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "core/counting/counting_plan.h"
#include "core/counting/counting_stages.h"

namespace tclvimbrae {

using counting::PositionReader;

std::uint64_t BandPairs(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) noexcept {
  if (a0 >= a1 || b0 >= b1) return 0;
  // Rows before b0 hold the whole width; from b0 on, row a holds b1-a-1.
  const std::uint64_t full = a0 < b0 ? std::min(a1, b0) - a0 : 0;
  std::uint64_t pairs = full * (b1 - b0);
  const std::size_t lo = std::max(a0, b0), hi = std::min(a1, b1 - 1);
  if (lo < hi) {
    const std::uint64_t rows = hi - lo;
    const std::uint64_t most = b1 - 1 - lo, least = b1 - hi;
    pairs += rows * (most + least) / 2;
  }
  return pairs;
}

std::size_t BandEnd(std::size_t a0, std::size_t limit, std::size_t b0, std::size_t b1,
                    std::uint64_t pairs) noexcept {
  if (a0 >= limit || BandPairs(a0, limit, b0, b1) < pairs) return limit;
  std::size_t lo = a0 + 1, hi = limit;  // the answer lies in lo..hi
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (BandPairs(a0, mid, b0, b1) >= pairs) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return lo;
}

struct BandScratch::Storage {
  explicit Storage(std::pmr::memory_resource* mr) : cells(mr), rows(mr), start(mr), cursors(mr) {}
  std::pmr::vector<PairCounts> cells;
  // The chunk's rows; the first of row rows[i]'s sparse cursors, and where
  // they stand.
  std::pmr::vector<std::size_t> rows;
  std::pmr::vector<std::size_t> start;
  std::pmr::vector<const counting::Recoded::Entry*> cursors;
};

BandScratch::BandScratch(std::pmr::memory_resource* mr) : storage_(std::make_unique<Storage>(mr)) {}
BandScratch::~BandScratch() = default;

struct PreparedPairs::State {
  explicit State(std::pmr::memory_resource* mr) : recoded(mr), rows(mr) {}

  std::size_t n = 0;
  const KernelInfo* kernel = nullptr;
  bool planes = false;
  // The planes path: the recoded rows, and the later rows per sub-tile
  // (that stay in cache).
  counting::Recoded recoded;
  std::size_t later = 0;
  // Rows and later sequences per tile.
  std::size_t tile_rows = 0, tile_width = 0;
  // The bytes path: each sequence's `length` bytes (the reader keeps a copy
  // of a column layout's rows).
  std::optional<PositionReader> reader;
  std::pmr::vector<const unsigned char*> rows;
  std::size_t length = 0;
};

namespace {

// Prepare's questions whether to go on, in the form the stages ask them.
class AskOutput final : public counting::Output {
 public:
  AskOutput(bool (*keep_going)(void*) noexcept, void* context) noexcept
      : keep_going_(keep_going), context_(context) {}
  void Reserve(std::size_t) override {}
  PairCounts* Cells(std::size_t, std::size_t) noexcept override { return nullptr; }
  bool Done(const PairRowBlock&) override { return true; }
  bool KeepGoing() noexcept override { return keep_going_ == nullptr || keep_going_(context_); }

 private:
  bool (*keep_going_)(void*) noexcept;
  void* context_;
};

// Positions per block of the bytes path: those of every row of the tile
// stay in cache while each pair takes its share.
constexpr std::size_t kBytesWidth = 16384;

// The later sequences of a tile that TileRows sizes its rows for: with
// kBlockCells cells, a few hundred rows against a few thousand later
// sequences.
constexpr std::size_t kTileWidth = 2048;

// A tile: the chunk's rows (increasing) against the later sequences
// b0..b1-1, row rows[i]'s cells laid `stride` apart, cell(i, b) the pair
// (rows[i], b); only the pairs (a, b), b >= start(a), are counted.
struct Tile {
  std::span<const std::size_t> rows;
  std::size_t b0, b1, stride;
  PairCounts* cells;
  std::size_t start(std::size_t a) const noexcept { return std::max(a + 1, b0); }
  PairCounts* cell(std::size_t i, std::size_t b) const noexcept {
    return cells + i * stride + (b - b0);
  }
};

void CountPlanesTile(const PreparedPairs::State& s, const Tile& t, const std::size_t* sparse_start,
                     const counting::Recoded::Entry** cursors) noexcept {
  const kernels::PlaneRows rows = s.recoded.rows();
  const kernels::RowKernel kernel = s.kernel->rows;
  for (std::size_t t0 = t.start(t.rows.front()); t0 < t.b1; t0 += s.later) {
    const std::size_t t1 = std::min(t.b1, t0 + s.later);
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      const std::size_t a = t.rows[i];
      const std::size_t from = std::max(t0, a + 1);
      if (from < t1) kernel(rows, a, from, t1, t.cell(i, from));
    }
  }
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    const std::size_t a = t.rows[i], from = t.start(a);
    if (from < t.b1) {
      counting::CountSparseStep(s.recoded, a, from, t.b1, cursors + sparse_start[i],
                                t.cell(i, from));
    }
  }
}

void CountBytesTile(const PreparedPairs::State& s, const Tile& t) noexcept {
  for (std::size_t i = 0; i < t.rows.size(); ++i) {
    const std::size_t from = t.start(t.rows[i]);
    if (from < t.b1) std::fill(t.cell(i, from), t.cell(i, t.b1), PairCounts{});
  }
  const kernels::BytesKernel bytes = s.kernel->bytes;
  for (std::size_t p = 0; p < s.length; p += kBytesWidth) {
    const std::size_t m = std::min(kBytesWidth, s.length - p);
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      const std::size_t a = t.rows[i], from = t.start(a);
      if (from >= t.b1) continue;
      const unsigned char* mine = s.rows[a] + p;
      PairCounts* cell = t.cell(i, from);
      for (std::size_t b = from; b < t.b1; ++b, ++cell) {
        const PairCounts counts = bytes(mine, s.rows[b] + p, m);
        cell->identical += counts.identical;
        cell->aligned += counts.aligned;
      }
    }
  }
}

// Each sequence's residues, a block of positions at a time.
bool SequenceResidues(PositionReader& reader, std::span<std::size_t> residues,
                      counting::Output& out) {
  reader.Restart();
  while (const std::size_t m = reader.Next()) {
    if (!out.KeepGoing()) return false;
    counting::AddSequenceResidues(reader, m, residues);
  }
  return true;
}

}  // namespace

PreparedPairs::PreparedPairs(std::pmr::memory_resource* mr) : mr_(mr) {}
PreparedPairs::~PreparedPairs() = default;

std::size_t PreparedPairs::n() const noexcept { return state_ ? state_->n : 0; }

bool PreparedPairs::Prepare(const AlignmentView& view, std::span<std::size_t> residues,
                            const CountOptions& options, bool (*keep_going)(void*) noexcept,
                            void* context) {
  state_.reset();
  std::fill(residues.begin(), residues.end(), std::size_t{0});
  auto state = std::make_unique<State>(mr_);
  State& s = *state;
  const std::size_t n = view.n;
  s.n = n;
  s.kernel = &InfoOf(options.kernel.value_or(ThreadKernel()));
  AskOutput out(keep_going, context);
  if (!out.KeepGoing()) return false;
  if (n > 0) {
    // The choices of CountPairs for an unweighted alignment.
    const counting::Costs costs = counting::CostsOf(*s.kernel, options);
    PositionReader& reader = s.reader.emplace(view, std::span<const std::uint32_t>{}, mr_);
    const CountPath path = options.path;
    bool bytes = path == CountPath::kBytes ||
                 (path == CountPath::kAuto && counting::BytesBeforeSurvey(costs, n));
    if (bytes) {
      if (!SequenceResidues(reader, residues, out)) return false;
    } else {
      reader.Keep(counting::kKeepBytes);
      std::pmr::vector<std::uint64_t> positions_at(n + 1, mr_);
      if (!counting::Survey(reader, n, positions_at, residues, out)) return false;
      counting::Plan plan = counting::MakePlan(costs, n, positions_at, options.by_hand);
      if (path == CountPath::kPlanes) plan = counting::WithPath(plan, counting::Path::kPlanes);
      bytes = plan.path == counting::Path::kBytes;
      if (!bytes) {
        std::array<unsigned char, 256> code{};
        std::size_t distinct = 0;
        if (!counting::DenseAlphabet(reader, n, plan, code, distinct, out)) return false;
        if (!counting::Recode(reader, n, plan, code, distinct, s.recoded, out)) return false;
        s.planes = true;
        s.later = counting::LaterRows(s.recoded.row_words);
        s.tile_rows = counting::TileRows(kTileWidth, s.recoded.row_words);
        s.reader.reset();
      }
    }
    if (bytes) {
      // Every row at hand whole: in place, or copied from the columns.
      reader.Keep(SIZE_MAX);
      reader.Restart();
      reader.Next();
      s.rows.resize(n);
      for (std::size_t j = 0; j < n; ++j) s.rows[j] = reader.row(j);
      s.length = view.length;
      s.tile_rows = counting::TileRows(kTileWidth, kBytesWidth / sizeof(std::uint64_t));
    }
    // The later sequences of a tile: its cells kBlockCells at most; on the
    // planes path whole sub-tiles where they fit.
    s.tile_width = std::max<std::size_t>(1, counting::kBlockCells / s.tile_rows);
    if (s.planes && s.tile_width > s.later) s.tile_width = s.tile_width / s.later * s.later;
  }
  state_ = std::move(state);
  return true;
}

bool PreparedPairs::CountBand(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1,
                              BandScratch& scratch, BandSink& sink) const {
  if (!state_) return true;
  const State& s = *state_;
  b1 = std::min(b1, s.n);
  // Rows past b1 - 2 have no later row in the band.
  const std::size_t end = std::min(a1, b1 == 0 ? 0 : b1 - 1);
  if (a0 >= end || b0 >= b1) return true;
  BandScratch::Storage& st = *scratch.storage_;
  const std::size_t most_rows = std::min(s.tile_rows, end - a0);
  const std::size_t width = std::min(s.tile_width, b1 - std::max(a0 + 1, b0));
  if (st.cells.size() < most_rows * width) st.cells.resize(most_rows * width);
  std::size_t next = a0;
  while (next < end) {
    // The chunk: the next rows the sink wants, and their sparse cursors.
    st.rows.clear();
    st.start.clear();
    std::size_t entries = 0;
    for (; next < end && st.rows.size() < most_rows; ++next) {
      if (!sink.Wants(next)) continue;
      st.rows.push_back(next);
      st.start.push_back(entries);
      if (s.planes) entries += counting::SparseEntries(s.recoded, next);
    }
    if (st.rows.empty()) break;
    const std::size_t c_first = std::max(st.rows.front() + 1, b0);
    if (s.planes) {
      if (st.cursors.size() < entries) st.cursors.resize(entries);
      for (std::size_t i = 0; i < st.rows.size(); ++i) {
        const std::size_t a = st.rows[i];
        counting::StartSparse(s.recoded, a, std::max(a + 1, c_first),
                              st.cursors.data() + st.start[i]);
      }
    }
    for (std::size_t c0 = c_first; c0 < b1; c0 += width) {
      const Tile tile{st.rows, c0, std::min(b1, c0 + width), width, st.cells.data()};
      if (s.planes) {
        CountPlanesTile(s, tile, st.start.data(), st.cursors.data());
      } else {
        CountBytesTile(s, tile);
      }
      for (std::size_t i = 0; i < st.rows.size(); ++i) {
        const std::size_t from = tile.start(st.rows[i]);
        if (from < tile.b1 && !sink.Row(st.rows[i], from, {tile.cell(i, from), tile.b1 - from}))
          return false;
      }
    }
  }
  return true;
}

}  // namespace tclvimbrae
