// The neighbour core against a direct count of every pair, on 1, 2 and 7
// threads: the neighbour lists and counts (whole and by row ranges), the
// single-linkage components, the greedy choice in both orders, and
// Henikoff's weights; and a monitor's stop.
#include "core/neighbours/neighbours.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/neighbours/band_run.h"

namespace tclvimbrae {
namespace {

// A monitor that lets a run go on unless told otherwise and records what the run reports. With
// going_ left at 0 the questions are not even counted, because the test short-circuits before
// ++asked_.
class Always final : public RunMonitor {
 public:
  // Says stop at the first question past `going_` of them, when set.
  bool KeepGoing() noexcept override { return going_ == 0 || ++asked_ <= going_; }
  // Reports may repeat a value of done but must not fall below the last one or pass total. ends_
  // counts the reports where done equals total, so a run that announces its end twice shows up as
  // 2.
  bool Progress(std::size_t done, std::size_t total) noexcept override {
    if (done < last_ || done > total) grows_ = false;
    last_ = done;
    ends_ += done == total;
    return stop_at_ == 0 || done < stop_at_;
  }
  // These add up over the life of the object, so a test that checks grows_ or ends_ needs a fresh
  // monitor for each run.
  std::size_t last_ = 0, ends_ = 0, stop_at_ = 0, going_ = 0, asked_ = 0;
  bool grows_ = true;
};

// Families of sequences: a few ancestors, each copied with mutations and
// gaps, so that there are neighbours at every threshold.
std::vector<std::string> Families(std::size_t n, std::size_t length, unsigned seed) {
  // The letters come from the raw generator output with %, not from a standard distribution:
  // mt19937 is fixed by the C++ standard, so a seed gives the same rows on every platform.
  std::mt19937 rng(seed);
  const std::string alphabet = "ACDEFGHIKL";
  std::vector<std::string> ancestors(5, std::string(length, 'A'));
  for (auto& a : ancestors) {
    for (char& c : a) c = alphabet[rng() % alphabet.size()];
  }
  std::vector<std::string> rows;
  for (std::size_t j = 0; j < n; ++j) {
    std::string row = ancestors[rng() % ancestors.size()];
    // One rate per row, 0 to 39 percent, so close and distant copies are mixed. With rate 30,
    // rolls 0 to 14 make a gap, 15 to 29 redraw the letter (which may give the same one again),
    // and the other 70 percent keep the ancestor's.
    const unsigned rate = rng() % 40;
    for (char& c : row) {
      const unsigned roll = rng() % 100;
      if (roll < rate / 2)
        c = '.';
      else if (roll < rate)
        c = alphabet[rng() % alphabet.size()];
    }
    rows.push_back(row);
  }
  // Needs n of at least 4.
  rows[3] = std::string(length, '.');  // no residue at all
  return rows;
}

// The expected answers. lists[a] holds each neighbour of a with its identity, in increasing index
// and in both directions: if b is in a's list, a is in b's. residues[a] is the number of positions
// of a that are not gaps.
struct Direct {
  std::vector<std::vector<std::pair<std::uint32_t, double>>> lists;
  std::vector<std::size_t> residues;
};

// Compares every ordered pair position by position, so each pair is worked out twice, once for
// each list. The threshold is inclusive: an identity equal to least makes a neighbour.
Direct Count(const std::vector<std::string>& rows, DistanceMeasure measure, double least) {
  const std::size_t n = rows.size();
  Direct d;
  d.lists.resize(n);
  // Residues are counted for all rows first, because the identity of a pair takes the counts of
  // both. The n - n term is zero; it only makes the sum unsigned.
  for (const auto& r : rows)
    d.residues.push_back(n - n +
                         std::count_if(r.begin(), r.end(), [](char c) { return c != '.'; }));
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      if (a == b) continue;
      PairCounts c;
      for (std::size_t k = 0; k < rows[a].size(); ++k) {
        if (rows[a][k] != '.' && rows[b][k] != '.') {
          ++c.aligned;
          c.identical += rows[a][k] == rows[b][k];
        }
      }
      const double id = PairIdentity(measure, c, d.residues[a], d.residues[b]);
      if (id >= least) d.lists[a].emplace_back(static_cast<std::uint32_t>(b), id);
    }
  }
  return d;
}

// Renumbers labels by first appearance, so that two equal partitions compare equal as vectors: {5,
// 5, 2, 5, 0, 2} becomes {0, 0, 1, 0, 2, 1}. Each key indexes seen, so it must be less than
// key.size(); row indices are.
std::vector<std::uint32_t> Number(const std::vector<std::uint32_t>& key) {
  std::vector<std::uint32_t> out(key.size());
  std::vector<std::int64_t> seen(key.size(), -1);
  std::uint32_t next = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (seen[key[i]] < 0) seen[key[i]] = next++;
    out[i] = static_cast<std::uint32_t>(seen[key[i]]);
  }
  return out;
}

// Flood fill over the neighbour lists with an explicit stack. It relies on the lists going both
// ways; otherwise the result would depend on the start row.
std::vector<std::uint32_t> DirectSingle(const Direct& d) {
  const std::size_t n = d.lists.size();
  std::vector<std::uint32_t> comp(n, UINT32_MAX);
  for (std::size_t s = 0; s < n; ++s) {
    if (comp[s] != UINT32_MAX) continue;
    std::vector<std::size_t> stack{s};
    comp[s] = static_cast<std::uint32_t>(s);
    while (!stack.empty()) {
      const std::size_t x = stack.back();
      stack.pop_back();
      for (const auto& [y, id] : d.lists[x]) {
        // Labelled when pushed, not when popped, so no row enters the stack twice.
        if (comp[y] == UINT32_MAX) {
          comp[y] = static_cast<std::uint32_t>(s);
          stack.push_back(y);
        }
      }
    }
  }
  return Number(comp);
}

// Each row in turn joins the earliest made representative among its neighbours, not the most
// similar one, or else becomes a representative. If 0-1 and 1-2 are neighbours but 0-2 are not,
// input order gives {0, 0, 1}, where single linkage gives {0, 0, 0}.
std::vector<std::uint32_t> DirectGreedy(const Direct& d, bool longest) {
  const std::size_t n = d.lists.size();
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  if (longest) {
    // The sort must be stable: rows with equally many residues stay in input order, and that
    // decides which becomes the representative.
    std::stable_sort(order.begin(), order.end(),
                     [&](auto x, auto y) { return d.residues[x] > d.residues[y]; });
  }
  std::vector<std::uint32_t> reps, owner(n);
  for (const std::uint32_t i : order) {
    bool joined = false;
    for (const std::uint32_t r : reps) {
      const auto& l = d.lists[i];
      if (std::any_of(l.begin(), l.end(), [&](const auto& e) { return e.first == r; })) {
        owner[i] = r;
        joined = true;
        break;
      }
    }
    if (!joined) {
      reps.push_back(i);
      owner[i] = i;
    }
  }
  return Number(owner);
}

// The string_views point into rows, and views belongs to the caller, so both must stay alive and
// unchanged while the result is in use. The length is taken from the first row; all rows must
// share it.
AlignmentView ViewOf(const std::vector<std::string>& rows, std::vector<std::string_view>& views) {
  views.assign(rows.begin(), rows.end());
  return {views, rows.size(), rows.empty() ? 0 : rows[0].size(), Layout::kRows};
}

// The clusters of single linkage and of the greedy choice (both orders)
// as the direct count makes them.
void ExpectDirectClusters(const NeighbourSetup& setup, const Direct& d) {
  Always monitor;
  std::vector<std::uint32_t> labels;
  // Labels are compared as they are, so the clusters must also be numbered in the order of their
  // first rows, as Number does.
  ASSERT_EQ(SingleLinkage(setup, monitor, labels), RunStatus::kDone);
  EXPECT_EQ(labels, DirectSingle(d));
  for (const bool longest : {false, true}) {
    ASSERT_EQ(GreedyClusters(setup, longest, monitor, labels), RunStatus::kDone);
    EXPECT_EQ(labels, DirectGreedy(d, longest)) << longest;
  }
}

TEST(Neighbours, EveryAnswerMatchesTheDirectCountOnEveryThreadCount) {
  const auto rows = Families(90, 70, 4);
  std::vector<std::string_view> views;
  const AlignmentView view = ViewOf(rows, views);
  for (const DistanceMeasure measure : {DistanceMeasure::kAligned, DistanceMeasure::kShorter}) {
    for (const double least : {0.0, 0.5, 0.8}) {
      const Direct d = Count(rows, measure, least);
      for (const std::size_t threads : {1u, 2u, 7u}) {
        SCOPED_TRACE(testing::Message() << int(measure) << " " << least << " " << threads);
        const NeighbourSetup setup{view, measure, least, threads};
        // All rows, the first, an inner range, the last, and an empty range, which must still
        // report its end exactly once.
        for (const auto& [first, last] :
             {std::pair<std::size_t, std::size_t>{0, 90}, {0, 1}, {17, 52}, {89, 90}, {40, 40}}) {
          Always monitor;
          NeighbourLists lists;
          ASSERT_EQ(FindNeighbours(setup, first, last, monitor, lists), RunStatus::kDone);
          EXPECT_EQ(lists.complete, last);
          EXPECT_TRUE(monitor.grows_);
          EXPECT_EQ(monitor.ends_, 1u);
          std::vector<std::uint32_t> counts;
          std::size_t complete = 0;
          Always counting;
          ASSERT_EQ(CountNeighbours(setup, first, last, counting, counts, complete),
                    RunStatus::kDone);
          EXPECT_EQ(complete, last);
          for (std::size_t a = first; a < last; ++a) {
            std::vector<std::pair<std::uint32_t, double>> got;
            // Offsets count from the start of the range: with first = 17, row 17 lies between
            // offsets[0] and offsets[1].
            for (std::size_t k = lists.offsets[a - first]; k < lists.offsets[a - first + 1]; ++k) {
              got.emplace_back(lists.j[k], lists.identity[k]);
            }
            // The range limits the rows, not their neighbours, so each list is compared with the
            // full direct one, including order and exact identities.
            ASSERT_EQ(got, d.lists[a]) << a;
            EXPECT_EQ(counts[a - first], d.lists[a].size());
          }
        }
        ExpectDirectClusters(setup, d);
      }
    }
  }
}

TEST(Neighbours, RowsCountedInPiecesGiveTheDirectAnswers) {
  // More sequences than a tile of the counting is wide: every band's rows
  // come in pieces, those of a chunk of rows interleaved.
  const auto rows = Families(3000, 24, 9);
  std::vector<std::string_view> views;
  const AlignmentView view = ViewOf(rows, views);
  // About nine million ordered pairs, so this is done once, outside the loop over thread counts.
  const Direct d = Count(rows, DistanceMeasure::kAligned, 0.8);
  for (const std::size_t threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const NeighbourSetup setup{view, DistanceMeasure::kAligned, 0.8, threads};
    // Shared by both runs below, so last_ carries over from the first and grows_ means nothing
    // here.
    Always monitor;
    NeighbourLists lists;
    ASSERT_EQ(FindNeighbours(setup, 0, rows.size(), monitor, lists), RunStatus::kDone);
    std::vector<std::uint32_t> counts;
    std::size_t complete = 0;
    ASSERT_EQ(CountNeighbours(setup, 0, rows.size(), monitor, counts, complete), RunStatus::kDone);
    for (std::size_t a = 0; a < rows.size(); ++a) {
      std::vector<std::pair<std::uint32_t, double>> got;
      for (std::size_t k = lists.offsets[a]; k < lists.offsets[a + 1]; ++k) {
        got.emplace_back(lists.j[k], lists.identity[k]);
      }
      ASSERT_EQ(got, d.lists[a]) << a;
      ASSERT_EQ(counts[a], d.lists[a].size()) << a;
    }
    ExpectDirectClusters(setup, d);
  }
}

TEST(Neighbours, HenikoffWeights) {
  // Columns: {A A C}: r 2, A twice: 1/4 1/4 1/2; {A . A}: r 1: 1/2 0 1/2;
  // {. . .}: nothing. Sums 3/4 1/4 1, times 3 over 2.
  const std::vector<std::string> rows = {"AA.", "A..", "CA."};
  std::vector<std::string_view> views;
  Always monitor;
  std::vector<double> w;
  ASSERT_EQ(HenikoffWeights(ViewOf(rows, views), monitor, w), RunStatus::kDone);
  // The values 1.125, 0.375 and 1.5 are exact in binary, so == is fair; they sum to 3, the number
  // of sequences.
  EXPECT_EQ(w, (std::vector<double>{0.75 * 3 / 2, 0.25 * 3 / 2, 1.0 * 3 / 2}));
  const std::vector<std::string> gaps = {"..", ".."};
  // With no residue there is no column to average over; the weights must come out as 0, not as NaN
  // from a division by zero.
  ASSERT_EQ(HenikoffWeights(ViewOf(gaps, views), monitor, w), RunStatus::kDone);
  EXPECT_EQ(w, (std::vector<double>{0, 0}));
}

TEST(Neighbours, BandsCoverTheRowsOnceInIncreasingRows) {
  for (const auto& [n, first, last, pieces] :
       {std::tuple<std::size_t, std::size_t, std::size_t, std::size_t>{1000, 0, 1000, 64},
        {1000, 300, 700, 16},
        {5, 0, 5, 64},
        {1000, 999, 1000, 8},
        {0, 0, 0, 4}}) {
    const auto bands = PlanBands(n, first, last, pieces);
    std::vector<int> seen(n * n);
    std::size_t row = 0;
    for (const auto& b : bands) {
      // Bands start at row 0 even when first is 300, since the pair (100, 500) belongs to row
      // 500's list and is held under its smaller row.
      EXPECT_EQ(b.a0, row);
      row = b.a1;
      std::uint64_t pairs = 0;
      for (std::size_t a = b.a0; a < b.a1; ++a) {
        // A band is a rectangle, but only its part above the diagonal counts: row 12 of a band
        // whose columns start at 10 begins at column 13.
        for (std::size_t c = std::max(b.b0, a + 1); c < b.b1; ++c) {
          ++seen[a * n + c];
          ++pairs;
        }
      }
      EXPECT_EQ(pairs, b.pairs);
    }
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t c = a + 1; c < n; ++c) {
        // A pair is wanted when either row is in the range. For 300 to 700, (100, 500) is; (100,
        // 200) and (800, 900) are not.
        const bool wanted = (a >= first && a < last) || (c >= first && c < last);
        EXPECT_EQ(seen[a * n + c], wanted ? 1 : 0) << a << " " << c;
      }
    }
  }
}

TEST(Neighbours, AStopKeepsTheListsOfTheFinishedRows) {
  const auto rows = Families(400, 50, 8);
  std::vector<std::string_view> views;
  const Direct d = Count(rows, DistanceMeasure::kAligned, 0.5);
  for (const std::size_t threads : {1u, 3u}) {
    const NeighbourSetup setup{ViewOf(rows, views), DistanceMeasure::kAligned, 0.5, threads};
    // On one thread the monitor is asked before each band and after each
    // row: it stops the run part way.
    Always monitor;
    // Yes to 150 questions, then stop. With a question after each of 400 rows, one thread cannot
    // finish.
    monitor.going_ = 150;
    NeighbourLists lists;
    const RunStatus status = FindNeighbours(setup, 0, 400, monitor, lists);
    if (threads == 1) {
      EXPECT_EQ(status, RunStatus::kStopped);
      EXPECT_GT(lists.complete, 0u);
      EXPECT_LT(lists.complete, 400u);
    }
    // With several threads the outcome is not fixed, so the check holds only if the run did stop.
    if (status == RunStatus::kStopped) EXPECT_LT(lists.complete, 400u);
    // Only rows before complete may be read; what the lists hold past them is not checked.
    for (std::size_t a = 0; a < lists.complete; ++a) {
      EXPECT_EQ(lists.offsets[a + 1] - lists.offsets[a], d.lists[a].size()) << a;
    }
  }
}

}  // namespace
}  // namespace tclvimbrae
