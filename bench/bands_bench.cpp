// Counting every pair through CountPairs and through bands of pairs
// (pair_bands.h) on 1, 2, 4 and 8 threads, side by side.
//
//   generate_alignment 20000 260 1 | bands_bench [RUNS]
//
// Reads the rows of an alignment (one a line, as generate_alignment writes
// them) from standard input. For each way, the best of RUNS (3) wall times:
// CountPairs into a sink that reads every cell and keeps nothing; Prepare;
// and the bands, rows cut into bands of even work (BandEnd, some 16 a
// thread) against every sequence, taken by the threads as they come for
// them, each thread with a scratch of its own and a sink like CountPairs';
// and the triangle cut into squares of 1024 rows by 1024 sequences on 8
// threads.
// Prints the nanoseconds per pair and the ratio to CountPairs'.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory_resource>
#include <string>
#include <thread>
#include <vector>

#include "core/counting/counting.h"
#include "core/counting/pair_bands.h"

namespace {

using namespace tclvimbrae;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Reads every cell (so that none of the counting can be left out) and
// keeps a sum.
class SumBlocks final : public PairSink {
 public:
  bool Take(const PairRowBlock& block) override {
    const std::size_t cells = TriangleRow(block.n, block.last) - TriangleRow(block.n, block.first);
    for (std::size_t i = 0; i < cells; ++i) sum += block.cells[i].identical;
    return true;
  }
  std::uint64_t sum = 0;
};

class SumRows final : public BandSink {
 public:
  bool Row(std::size_t, std::size_t, std::span<const PairCounts> cells) override {
    for (const PairCounts& c : cells) sum += c.identical;
    return true;
  }
  std::uint64_t sum = 0;
};

struct Band {
  std::size_t a0, a1, b0, b1;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<std::string> rows;
  for (std::string line; std::getline(std::cin, line);)
    if (!line.empty()) rows.push_back(line);
  if (rows.size() < 2) {
    std::fprintf(stderr, "usage: generate_alignment N L SEED | %s [RUNS]\n", argv[0]);
    return 1;
  }
  const std::size_t n = rows.size(), length = rows[0].size();
  for (const auto& row : rows)
    if (row.size() != length) {
      std::fprintf(stderr, "rows of different lengths\n");
      return 1;
    }
  std::vector<std::string_view> views(rows.begin(), rows.end());
  const AlignmentView view{views, n, length, Layout::kRows};
  auto* mr = std::pmr::get_default_resource();
  const double pairs = static_cast<double>(n) * static_cast<double>(n - 1) / 2;
  std::printf("%zu x %zu, %.0f pairs, kernel %s, best of %d\n", n, length, pairs,
              KernelName(ThreadKernel()), runs);

  double whole = 1e300;
  std::uint64_t want = 0;
  for (int r = 0; r < runs; ++r) {
    SumBlocks sink;
    const auto start = Clock::now();
    CountPairs(view, {}, {}, sink, mr);
    whole = std::min(whole, Seconds(start));
    want = sink.sum;
  }
  std::printf("%-22s %10.3f ms %8.3f ns/pair\n", "CountPairs", whole * 1e3, whole * 1e9 / pairs);

  PreparedPairs prepared(mr);
  double prepare = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    prepared.Prepare(view, {});
    prepare = std::min(prepare, Seconds(start));
  }
  std::printf("%-22s %10.3f ms %8.3f ns/pair\n", "Prepare", prepare * 1e3, prepare * 1e9 / pairs);

  // Rows against every sequence on 1 to 8 threads; then squares of a side
  // of kSide rows and sequences on 8.
  constexpr std::size_t kSide = 1024;
  for (const std::size_t threads : {1u, 2u, 4u, 8u, 0u}) {
    std::vector<Band> bands;
    const bool squares = threads == 0;
    if (squares)
      for (std::size_t a0 = 0; a0 < n; a0 += kSide)
        for (std::size_t b0 = a0; b0 < n; b0 += kSide)
          bands.push_back({a0, std::min(n, a0 + kSide), b0, std::min(n, b0 + kSide)});
    const std::size_t workers_count = squares ? 8 : threads;
    const auto share =
        static_cast<std::uint64_t>(pairs / static_cast<double>(workers_count * 16)) + 1;
    for (std::size_t a0 = 0, a1; !squares && a0 < n; a0 = a1) {
      a1 = BandEnd(a0, n, 0, n, share);
      bands.push_back({a0, a1, 0, n});
    }
    double best = 1e300;
    for (int r = 0; r < runs; ++r) {
      std::atomic<std::size_t> next{0};
      std::vector<std::uint64_t> sums(workers_count, 0);
      const auto start = Clock::now();
      std::vector<std::thread> workers;
      for (std::size_t t = 0; t < workers_count; ++t)
        workers.emplace_back([&, t] {
          BandScratch scratch(mr);
          SumRows sink;
          for (std::size_t i; (i = next.fetch_add(1)) < bands.size();)
            prepared.CountBand(bands[i].a0, bands[i].a1, bands[i].b0, bands[i].b1, scratch, sink);
          sums[t] = sink.sum;
        });
      for (auto& worker : workers) worker.join();
      best = std::min(best, Seconds(start));
      std::uint64_t sum = 0;
      for (const std::uint64_t s : sums) sum += s;
      if (sum != want) {
        std::fprintf(stderr, "the bands' counts differ from CountPairs'\n");
        return 1;
      }
    }
    char name[64];
    if (squares) {
      std::snprintf(name, sizeof name, "squares, 8 threads");
    } else {
      std::snprintf(name, sizeof name, "bands, %zu thread%s", threads, threads > 1 ? "s" : "");
    }
    std::printf(
        "%-22s %10.3f ms %8.3f ns/pair  %5.2fx CountPairs (with Prepare %5.2fx), %zu bands\n", name,
        best * 1e3, best * 1e9 / pairs, best / whole, (best + prepare) / whole, bands.size());
  }
  return 0;
}
