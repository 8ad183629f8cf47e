// The pair-counting kernels side by side on Pfam-like rows.
//
// Rows: 1900 columns, about 85% gaps, ragged starts and ends, 20 residue
// letters; about 300 well-filled ("match") columns with a preferred letter
// each, the rest insertion columns filled by few sequences. Reported per
// pair (ns_per_pair) for
//   - the byte-by-byte reference and the plain AVX2 byte compare,
//   - CountAllPairs with each kernel the CPU offers (recoding included),
// and as whole calls for N = 2000: CountAllPairs against N(N-1)/2 AVX2 byte
// compares, the bootstrap against building the replicate's rows and
// counting them byte by byte. The per_pair counter is the time per pair.
// Also: every kernel with all columns through the bit-planes (NoSparse),
// and the by-hand split under other block costs (BlockCost).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/bootstrap/column_draws.h"
#include "core/counting/alignment.h"
#include "core/counting/counting.h"
#include "kernels/kernel_table.h"
#include "reference/reference.h"
#include "reference/replicate.h"

namespace tclvimbrae {
namespace {

constexpr std::size_t kColumns = 1900;
constexpr std::size_t kMaxRows = 2000;

std::vector<std::string> PfamLike(std::size_t n) {
  std::mt19937_64 gen(20261218);
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_int_distribution<int> letter(0, 19);
  const char* const kLetters = "ACDEFGHIKLMNPQRSTVWY";
  std::vector<double> fill(kColumns);
  std::vector<int> preferred(kColumns);
  for (std::size_t k = 0; k < kColumns; ++k) {
    const double u = unit(gen);
    fill[k] = unit(gen) < 300.0 / kColumns ? 0.95 : 0.25 * u * u * u * u;
    preferred[k] = letter(gen);
  }
  std::vector<std::string> rows(n, std::string(kColumns, '.'));
  for (auto& row : rows) {
    const std::size_t start =
        unit(gen) < 0.5 ? static_cast<std::size_t>(unit(gen) * 0.3 * kColumns) : 0;
    const std::size_t end =
        kColumns - (unit(gen) < 0.5 ? static_cast<std::size_t>(unit(gen) * 0.3 * kColumns) : 0);
    for (std::size_t k = start; k < end; ++k) {
      if (unit(gen) >= fill[k]) continue;
      row[k] = kLetters[unit(gen) < 0.5 ? preferred[k] : letter(gen)];
    }
  }
  return rows;
}

const std::vector<std::string>& Rows() {
  static const std::vector<std::string> rows = PfamLike(kMaxRows);
  return rows;
}

std::vector<std::string_view> Views(std::size_t n) {
  return {Rows().begin(), Rows().begin() + static_cast<std::ptrdiff_t>(n)};
}

// The time per pair, in seconds (shown with an SI prefix: 25n is 25 ns).
void SetPerPair(benchmark::State& state, std::size_t n) {
  state.counters["per_pair"] = benchmark::Counter(
      static_cast<double>(n * (n - 1) / 2),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

using PairFn = PairCounts (*)(const unsigned char*, const unsigned char*, std::size_t) noexcept;

template <PairFn Count>
void BytePairs(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<const unsigned char*> rows(n);
  for (std::size_t j = 0; j < n; ++j)
    rows[j] = reinterpret_cast<const unsigned char*>(Rows()[j].data());
  std::vector<PairCounts> out(n * (n - 1) / 2);
  for (auto _ : state) {
    PairCounts* cell = out.data();
    for (std::size_t a = 0; a + 1 < n; ++a)
      for (std::size_t b = a + 1; b < n; ++b) *cell++ = Count(rows[a], rows[b], kColumns);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  SetPerPair(state, n);
}

void BM_PairsScalarBytes(benchmark::State& state) { BytePairs<&CountPairScalar>(state); }
#if defined(__x86_64__)
void BM_PairsAvx2Bytes(benchmark::State& state) { BytePairs<&kernels::Avx2Bytes>(state); }
#else
void BM_PairsAvx2Bytes(benchmark::State& state) { BytePairs<&CountPairScalar>(state); }
#endif

CountOptions Options(Kernel kernel, bool by_hand, double block_cost) {
  CountOptions options;
  options.kernel = kernel;
  options.path = CountPath::kPlanes;
  options.by_hand = by_hand;
  options.block_cost = block_cost;
  return options;
}

void AllPairs(benchmark::State& state, Kernel kernel, CountOptions options) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto views = Views(n);
  auto* mr = std::pmr::get_default_resource();
  PairTriangle t(n, mr);
  for (auto _ : state) {
    (void)kernel;
    CountPairs({views, n, kColumns, Layout::kRows}, {}, {}, t, mr, options);
    benchmark::DoNotOptimize(t.row(0));
    benchmark::ClobberMemory();
  }
  SetPerPair(state, n);
}

// The bootstrap: columns of the alignment and one fixed draw of picks.
struct BootstrapInput {
  std::vector<std::string> columns;
  std::vector<std::string_view> views;
  std::vector<std::uint32_t> picks;
};

BootstrapInput Bootstrap(std::size_t n) {
  BootstrapInput in;
  in.columns.assign(kColumns, std::string(n, '.'));
  for (std::size_t j = 0; j < n; ++j)
    for (std::size_t k = 0; k < kColumns; ++k) in.columns[k][j] = Rows()[j][k];
  in.views.assign(in.columns.begin(), in.columns.end());
  Rng rng{};
  rng.Seed(1);
  in.picks.resize(kColumns);
  DrawColumns(rng, kColumns, in.picks);
  return in;
}

void BM_BootstrapScalar(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const BootstrapInput in = Bootstrap(n);
  auto* mr = std::pmr::get_default_resource();
  PairTriangle t(n, mr);
  for (auto _ : state) {
    const Replicate rep(in.views, in.picks, n, mr);
    for (std::size_t a = 0; a + 1 < n; ++a) {
      const auto* ra = reinterpret_cast<const unsigned char*>(rep.row(a).data());
      PairCounts* cell = t.row(a);
      for (std::size_t b = a + 1; b < n; ++b)
        *cell++ = CountPairScalar(ra, reinterpret_cast<const unsigned char*>(rep.row(b).data()),
                                  kColumns);
    }
    benchmark::DoNotOptimize(t.row(0));
    benchmark::ClobberMemory();
  }
  SetPerPair(state, n);
}

void BM_BootstrapRecoded(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const BootstrapInput in = Bootstrap(n);
  auto* mr = std::pmr::get_default_resource();
  PairTriangle t(n, mr);
  std::vector<std::size_t> residues(n);
  std::vector<std::uint32_t> weights(kColumns);
  for (auto _ : state) {
    CountPicks(in.picks, weights);
    CountPairs({in.views, n, kColumns, Layout::kColumns}, weights, residues, t, mr);
    benchmark::DoNotOptimize(t.row(0));
    benchmark::ClobberMemory();
  }
  SetPerPair(state, n);
}

// Few long rows to many short ones: near copies of one ancestor (10% of
// positions changed, 10% gaps), counted by the path the cost model picks
// and by each path forced, to see that it picks the faster.
struct Shape {
  std::size_t n, length;
};
constexpr Shape kShapes[] = {{2, 1000000}, {8, 1000000}, {16, 200000}, {48, 60000}, {200, 20000}};

const std::vector<std::string>& ShapeRows(std::size_t index) {
  static std::vector<std::string> rows[std::size(kShapes)];
  if (rows[index].empty()) {
    const Shape shape = kShapes[index];
    std::mt19937_64 gen(index);
    const char* const kLetters = "ACDEFGHIKLMNPQRSTVWY";
    std::string ancestor(shape.length, 'A');
    for (auto& c : ancestor) c = kLetters[gen() % 20];
    for (std::size_t j = 0; j < shape.n; ++j) {
      std::string row = ancestor;
      for (auto& c : row) {
        const std::uint64_t u = gen() % 100;
        c = u < 10 ? '.' : u < 20 ? kLetters[gen() % 20] : c;
      }
      rows[index].push_back(std::move(row));
    }
  }
  return rows[index];
}

void ShapeCount(benchmark::State& state, std::size_t index, CountPath path) {
  const auto& rows = ShapeRows(index);
  const std::vector<std::string_view> views(rows.begin(), rows.end());
  auto* mr = std::pmr::get_default_resource();
  PairTriangle t(rows.size(), mr);
  CountOptions options;
  options.path = path;
  for (auto _ : state) {
    CountPairs({views, rows.size(), rows[0].size(), Layout::kRows}, {}, {}, t, mr, options);
    benchmark::DoNotOptimize(t.row(0));
    benchmark::ClobberMemory();
  }
}

void Register() {
  for (std::size_t i = 0; i < std::size(kShapes); ++i) {
    const std::string shape =
        std::to_string(kShapes[i].n) + "x" + std::to_string(kShapes[i].length);
    for (const auto& [path, name] :
         {std::pair{CountPath::kAuto, "auto"}, std::pair{CountPath::kBytes, "bytes"},
          std::pair{CountPath::kPlanes, "planes"}})
      benchmark::RegisterBenchmark(("Shape/" + shape + "/" + name).c_str(), ShapeCount, i, path)
          ->Unit(benchmark::kMillisecond);
  }
  const bool avx2 = [] {
    const auto k = AvailableKernels();
    return std::find(k.begin(), k.end(), Kernel::kAvx2) != k.end();
  }();
  // Per pair, on the pairs of the first 300 rows.
  benchmark::RegisterBenchmark("PairsScalarBytes", BM_PairsScalarBytes)
      ->Arg(300)
      ->Unit(benchmark::kMillisecond);
  if (avx2)
    benchmark::RegisterBenchmark("PairsAvx2Bytes", BM_PairsAvx2Bytes)
        ->Arg(300)
        ->Unit(benchmark::kMillisecond);
  for (const Kernel kernel : AvailableKernels()) {
    benchmark::RegisterBenchmark((std::string("CountAllPairs/") + KernelName(kernel)).c_str(),
                                 AllPairs, kernel, Options(kernel, true, 0))
        ->Arg(300)
        ->Arg(2000)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        (std::string("CountAllPairsNoSparse/") + KernelName(kernel)).c_str(), AllPairs, kernel,
        Options(kernel, false, 0))
        ->Arg(2000)
        ->Unit(benchmark::kMillisecond);
  }
  // The whole call for N = 2000.
  if (avx2)
    benchmark::RegisterBenchmark("PairsAvx2Bytes", BM_PairsAvx2Bytes)
        ->Arg(2000)
        ->Unit(benchmark::kMillisecond);
  // How the split between columns counted by hand and through the
  // bit-planes is tuned.
  for (const double cost : {0.5, 1.0, 2.0, 4.0, 8.0})
    benchmark::RegisterBenchmark(
        ("CountAllPairsBlockCost/" + std::to_string(cost).substr(0, 3)).c_str(), AllPairs,
        BestKernel(), Options(BestKernel(), true, cost))
        ->Arg(2000)
        ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BootstrapScalar", BM_BootstrapScalar)
      ->Arg(300)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BootstrapRecoded", BM_BootstrapRecoded)
      ->Arg(300)
      ->Arg(2000)
      ->Unit(benchmark::kMillisecond);
}

void Describe() {
  std::size_t gaps = 0;
  for (const auto& row : Rows()) gaps += kColumns - ResidueCount(row);
  char text[128];
  std::snprintf(text, sizeof text, "%zu x %zu, %.1f%% gaps", Rows().size(), kColumns,
                100.0 * static_cast<double>(gaps) / static_cast<double>(Rows().size() * kColumns));
  benchmark::AddCustomContext("rows", text);
  benchmark::AddCustomContext("best kernel", KernelName(BestKernel()));
}

}  // namespace
}  // namespace tclvimbrae

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  tclvimbrae::Describe();
  tclvimbrae::Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
