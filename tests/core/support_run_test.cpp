// The bootstrap support run without Tcl: the same result from any number of
// threads, equal to the replicates computed one by one the plain way (the
// columns picked, the rows built and counted byte by byte), a stop that
// leaves the replicates before it counted and no thread behind, and the
// cores the process may use.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <memory_resource>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "core/bootstrap/column_draws.h"
#include "core/bootstrap/support_run.h"
#include "core/bootstrap/workers.h"
#include "core/common/rng.h"
#include "core/distances/distance_matrix.h"
#include "core/distances/pair_values.h"
#include "core/trees/neighbour_joining.h"
#include "core/trees/newick.h"
#include "core/trees/splits.h"
#include "core/trees/tree.h"
#include "reference/reference.h"
#include "reference/replicate.h"

namespace tclvimbrae {
namespace {

// n sequences of `length` columns evolved down a random tree: sequence i
// is a copy of an earlier one with a few residues changed and a few gaps.
std::vector<std::string> Evolved(std::size_t n, std::size_t length, std::uint64_t seed) {
  Rng rng;
  rng.Seed(seed);
  const std::string alphabet = "ACDEFGHIKLMNPQRSTVWY";
  std::vector<std::string> rows(n);
  for (std::size_t c = 0; c < length; ++c) rows[0] += alphabet[rng.Below(alphabet.size())];
  for (std::size_t i = 1; i < n; ++i) {
    rows[i] = rows[rng.Below(i)];
    for (std::size_t c = 0; c < length; ++c) {
      const std::uint64_t r = rng.Below(100);
      if (r < 12)
        rows[i][c] = alphabet[rng.Below(alphabet.size())];
      else if (r < 14)
        rows[i][c] = '.';
    }
  }
  return rows;
}

std::vector<std::string_view> Views(const std::vector<std::string>& s) {
  return {s.begin(), s.end()};
}

// Lets a run go on until it has been told of `limit` progress calls.
class Monitor final : public RunMonitor {
 public:
  explicit Monitor(std::size_t limit = SIZE_MAX) : limit_(limit) {}
  bool KeepGoing() noexcept override { return keep_going_; }
  bool Progress(std::size_t done, std::size_t total) noexcept override {
    if (done < last_ || total != total_seen_) monotone_ = false;
    last_ = done;
    return ++calls_ < limit_;
  }
  std::size_t total_seen_ = 0;
  std::size_t calls_ = 0;
  std::size_t last_ = 0;
  bool monotone_ = true;
  bool keep_going_ = true;

 private:
  std::size_t limit_;
};

// What a run gives, as text: the reference with its supports as counts,
// then every replicate's tree.
std::string Outcome(const SupportRun& run, std::span<const std::string_view> names) {
  std::pmr::vector<std::pmr::string> labels;
  SupportLabels(run.reference(), run.counter(), true, labels);
  std::pmr::string text;
  WriteNewick(run.reference(), names, labels, text);
  std::string all(text);
  for (std::size_t k = 0; k < run.counted(); ++k) all += "\n" + std::string(run.tree_text(k));
  return all;
}

// The same, one replicate after the other the plain way: the columns
// picked, the replicate's rows built and counted byte by byte.
std::string PlainOutcome(const std::vector<std::string>& rows, std::size_t replicates,
                         std::uint64_t seed, std::span<const std::string_view> names) {
  const std::size_t n = rows.size(), length = rows[0].size();
  std::vector<std::string> column_text(length, std::string(n, ' '));
  for (std::size_t c = 0; c < length; ++c)
    for (std::size_t j = 0; j < n; ++j) column_text[c][j] = rows[j][c];
  const std::vector<std::string_view> columns = Views(column_text);
  auto tree_of = [&](const Replicate& rep, Rng& rng, Tree& tree) {
    std::vector<double> d(n * n, 0.0);
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = a + 1; b < n; ++b) {
        const PairCounts c = CountPairScalar(
            reinterpret_cast<const unsigned char*>(rep.row(a).data()),
            reinterpret_cast<const unsigned char*>(rep.row(b).data()), rep.length());
        d[a * n + b] = d[b * n + a] =
            ReplicateDistance(c.identical, rep.residues(a), rep.residues(b));
      }
    NeighbourJoining(d, n, rng, tree, std::pmr::get_default_resource());
  };
  std::vector<std::uint32_t> all(length);
  for (std::size_t c = 0; c < length; ++c) all[c] = static_cast<std::uint32_t>(c);
  Rng rng;
  rng.Seed(StreamSeed(seed, kReferenceStream));
  Tree reference(std::pmr::get_default_resource());
  tree_of(Replicate(columns, all, n, std::pmr::get_default_resource()), rng, reference);
  SplitCounter counter(reference, std::pmr::get_default_resource());
  std::string trees;
  for (std::size_t k = 0; k < replicates; ++k) {
    rng.Seed(StreamSeed(seed, k));
    std::vector<std::uint32_t> picks(length);
    DrawColumns(rng, length, picks);
    Tree tree(std::pmr::get_default_resource());
    tree_of(Replicate(columns, picks, n, std::pmr::get_default_resource()), rng, tree);
    counter.Count(tree);
    std::pmr::string text;
    WriteNewick(tree, names, {}, text);
    trees += "\n" + std::string(text);
  }
  std::pmr::vector<std::pmr::string> labels;
  SupportLabels(reference, counter, true, labels);
  std::pmr::string text;
  WriteNewick(reference, names, labels, text);
  return std::string(text) + trees;
}

SupportSetup RunSetup(const std::vector<std::string_view>& rows, std::size_t replicates,
                      std::uint64_t seed) {
  SupportSetup setup;
  setup.view = {rows, rows.size(), rows[0].size(), Layout::kRows};
  setup.replicates = replicates;
  setup.seed = seed;
  setup.keep_trees = true;
  return setup;
}

// The threads of this process (Linux), or 0 where that cannot be told.
std::size_t ProcessThreads() {
#if defined(__linux__)
  std::error_code error;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return error ? 0 : count;
#else
  return 0;
#endif
}

// The threads of this process once those that have ended are gone: a
// joined thread can still be listed for a moment while the kernel finishes
// its exit, so the count is read again until it is `expected` or a few
// seconds have passed (a thread still running keeps it higher).
std::size_t ThreadsSettledTo(std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::size_t count = ProcessThreads();
  while (count != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count = ProcessThreads();
  }
  return count;
}

TEST(SupportRun, EveryThreadCountGivesThePlainReplicates) {
  // Few columns, so that some splits are uncertain and ties are common.
  const auto rows = Evolved(24, 40, 7);
  const auto views = Views(rows);
  const std::size_t replicates = 30;
  const std::uint64_t seed = 12345;
  const std::string plain = PlainOutcome(rows, replicates, seed, {});
  for (const std::size_t threads : {1, 2, 4, 7}) {
    SupportRun run(RunSetup(views, replicates, seed));
    Monitor monitor;
    monitor.total_seen_ = replicates;
    ASSERT_EQ(run.Run(threads, monitor), RunStatus::kDone) << threads << " threads";
    EXPECT_EQ(run.threads_started(), threads == 1 ? 0 : threads);
    EXPECT_EQ(Outcome(run, {}), plain) << threads << " threads";
    EXPECT_TRUE(monitor.monotone_);
    EXPECT_EQ(monitor.last_, replicates);
  }
  // Another seed, another outcome.
  SupportRun other(RunSetup(views, replicates, seed + 1));
  Monitor monitor;
  ASSERT_EQ(other.Run(3, monitor), RunStatus::kDone);
  EXPECT_NE(Outcome(other, {}), plain);
}

TEST(SupportRun, NeverMoreThreadsThanReplicates) {
  const auto rows = Evolved(12, 30, 2);
  const auto views = Views(rows);
  // (One replicate or none: the calling thread alone.)
  for (const std::size_t replicates : {0, 1, 2, 3, 5}) {
    SupportRun run(RunSetup(views, replicates, 4));
    Monitor monitor;
    ASSERT_EQ(run.Run(8, monitor), RunStatus::kDone) << replicates << " replicates";
    EXPECT_EQ(run.threads_started(), replicates < 2 ? 0 : replicates)
        << replicates << " replicates";
    EXPECT_EQ(run.counted(), replicates);
  }
}

TEST(SupportRun, AStopKeepsTheReplicatesBeforeIt) {
  const auto rows = Evolved(30, 60, 3);
  const auto views = Views(rows);
  const std::size_t before = ProcessThreads();
  for (const std::size_t threads : {1, 4}) {
    SupportRun run(RunSetup(views, 100000, 9));
    Monitor monitor(2);
    ASSERT_EQ(run.Run(threads, monitor), RunStatus::kStopped);
    ASSERT_TRUE(run.has_reference());
    ASSERT_LT(run.counted(), 100000u);
    EXPECT_EQ(run.counter().trees(), run.counted());
    // Exactly as many as the monitor was last told of.
    EXPECT_EQ(run.counted(), monitor.last_);
    // What was counted is what a run of that many replicates gives.
    SupportRun shorter(RunSetup(views, run.counted(), 9));
    Monitor all;
    ASSERT_EQ(shorter.Run(1, all), RunStatus::kDone);
    EXPECT_EQ(Outcome(run, {}), Outcome(shorter, {})) << threads << " threads";
    EXPECT_EQ(ThreadsSettledTo(before), before);
  }
}

TEST(SupportRun, StopsBeforeTheReferenceWhenTold) {
  const auto rows = Evolved(20, 30, 5);
  const auto views = Views(rows);
  // (With threads, the calling thread first looks when the first task is
  // done, or after some tens of milliseconds: far from the end of 100000.)
  for (const std::size_t threads : {1, 3}) {
    SupportRun run(RunSetup(views, 100000, 1));
    Monitor monitor;
    monitor.keep_going_ = false;
    EXPECT_EQ(run.Run(threads, monitor), RunStatus::kStopped);
    if (threads == 1) EXPECT_FALSE(run.has_reference());
    EXPECT_LT(run.counted(), 1000u);
  }
}

TEST(DistanceMatrix, MeasuresFromTheCounts) {
  // Rows 0 and 1: 2 identical of 3 aligned; 4 and 3 residues.
  const std::vector<std::string_view> rows = {"ACD.E", "ACK..", "....."};
  struct Case {
    DistanceMeasure measure;
    Correction correction;
    double d01, d02;
  };
  // The distance commands' values: the aligned measure through the percent
  // identity, a correction capped at 10 where nothing is identical.
  const double third = 1.0 - 2.0 / 3.0;
  for (const Case c :
       {Case{DistanceMeasure::kShorter, Correction::kNone, third, 1.0},
        Case{DistanceMeasure::kAligned, Correction::kNone, 1.0 - (100.0 * 2 / 3) / 100.0, 1.0},
        Case{DistanceMeasure::kShorter, Correction::kPoisson, 0.0 - std::log(1.0 - third), 10.0},
        Case{DistanceMeasure::kAligned, Correction::kJukesCantor,
             0.0 - 0.75 * std::log(1.0 - 4.0 / 3.0 * (1.0 - (100.0 * 2 / 3) / 100.0)), 10.0}}) {
    std::vector<double> d(3, -1.0);  // the strict upper triangle: 01, 02, 12
    std::vector<std::size_t> residues(3);
    ASSERT_TRUE(FillDistanceMatrix({rows, 3, 5, Layout::kRows}, {}, {c.measure, c.correction}, d,
                                   residues, std::pmr::get_default_resource()));
    EXPECT_EQ(d, (std::vector<double>{c.d01, c.d02, c.d02}));
  }
  // The two measures part where the shorter sequence has residues the
  // other lacks: 1 identical of 1 aligned, 3 and 1 residues... and weights.
  const std::vector<std::string_view> two = {"AC.D", "A..."};
  const std::vector<std::uint32_t> weights = {2, 1, 1, 3};
  std::vector<std::size_t> residues(2);
  std::vector<double> shorter(1), aligned(1);
  FillDistanceMatrix({two, 2, 4, Layout::kRows}, {}, {DistanceMeasure::kShorter, Correction::kNone},
                     shorter, residues, std::pmr::get_default_resource());
  FillDistanceMatrix({two, 2, 4, Layout::kRows}, weights,
                     {DistanceMeasure::kAligned, Correction::kNone}, aligned, residues,
                     std::pmr::get_default_resource());
  EXPECT_EQ(shorter[0], 0.0);  // min(3, 1) = 1 residue, identical
  EXPECT_EQ(aligned[0], 0.0);
  EXPECT_EQ(residues, (std::vector<std::size_t>{6, 2}));
  const std::vector<std::string_view> apart = {"AC", "AD"};
  FillDistanceMatrix({apart, 2, 2, Layout::kRows}, std::vector<std::uint32_t>{1, 3},
                     {DistanceMeasure::kAligned, Correction::kNone}, aligned, residues,
                     std::pmr::get_default_resource());
  EXPECT_EQ(aligned[0], 0.75);
}

TEST(Workers, UsableCoresFollowTheAffinity) {
#if defined(__linux__)
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  if (CPU_COUNT(&mine) < 2) GTEST_SKIP() << "the process may use one core only";
  std::size_t seen = 0;
  // On a thread of its own restricted to two of the cores: the count
  // follows the mask, not the machine.
  std::thread probe([&] {
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int c = 0; c < CPU_SETSIZE && taken < 2; ++c) {
      if (CPU_ISSET(c, &mine)) {
        CPU_SET(c, &two);
        ++taken;
      }
    }
    if (sched_setaffinity(0, sizeof two, &two) == 0) seen = UsableCores();
  });
  probe.join();
  EXPECT_EQ(seen, 2u);
  EXPECT_EQ(UsableCores(), static_cast<std::size_t>(CPU_COUNT(&mine)));
#else
  GTEST_SKIP() << "the affinity is set here on Linux only";
#endif
}

}  // namespace
}  // namespace tclvimbrae
