// PreparedPairs: any band of pairs, from several threads at once, has the
// counts CountPairs gives for the same pairs, and the residue counts are
// the engine's.
#include <gtest/gtest.h>

#include <memory_resource>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/counting/pair_bands.h"

namespace tclvimbrae {
namespace {

std::vector<std::string> RandomRows(std::size_t n, std::size_t length, unsigned seed) {
  std::mt19937 rng(seed);
  const std::string alphabet = "ACDEFG....";
  std::vector<std::string> rows(n, std::string(length, '.'));
  for (auto& row : rows) {
    for (char& c : row) c = alphabet[rng() % alphabet.size()];
  }
  return rows;
}

class Triangle final : public PairSink {
 public:
  explicit Triangle(std::size_t n) : n_(n), cells_(n * n) {}
  bool Take(const PairRowBlock& block) override {
    for (std::size_t a = block.first; a < block.last; ++a) {
      for (std::size_t b = a + 1; b < n_; ++b) cells_[a * n_ + b] = block.row(a)[b - a - 1];
    }
    return true;
  }
  PairCounts at(std::size_t a, std::size_t b) const { return cells_[a * n_ + b]; }

 private:
  std::size_t n_;
  std::vector<PairCounts> cells_;
};

class Recorder final : public BandSink {
 public:
  explicit Recorder(std::size_t n) : n_(n), cells_(n * n), seen_(n * n) {}
  bool Row(std::size_t a, std::size_t b0, std::span<const PairCounts> cells) override {
    if (a <= last_row_ && rows_ > 0) ordered_ = false;
    last_row_ = a;
    ++rows_;
    for (std::size_t k = 0; k < cells.size(); ++k) {
      cells_[a * n_ + b0 + k] = cells[k];
      ++seen_[a * n_ + b0 + k];
    }
    return stop_after_ == 0 || rows_ < stop_after_;
  }
  std::size_t n_;
  std::vector<PairCounts> cells_;
  std::vector<int> seen_;
  std::size_t last_row_ = 0, rows_ = 0, stop_after_ = 0;
  bool ordered_ = true;
};

TEST(PairBands, BandsFromSeveralThreadsGiveCountPairsCounts) {
  const std::size_t n = 37, length = 300;
  const auto rows = RandomRows(n, length, 5);
  std::vector<std::string_view> views(rows.begin(), rows.end());
  const AlignmentView view{views, n, length, Layout::kRows};
  Triangle whole(n);
  std::vector<std::size_t> engine_residues(n);
  ASSERT_TRUE(CountPairs(view, {}, engine_residues, whole, std::pmr::new_delete_resource()));

  PreparedPairs prepared(std::pmr::new_delete_resource());
  std::vector<std::size_t> residues(n);
  ASSERT_TRUE(prepared.Prepare(view, residues));
  EXPECT_EQ(prepared.n(), n);
  EXPECT_EQ(residues, engine_residues);
  // Four bands, one thread each: rows 0..9 against every later row, rows
  // 10..19 against 15..29 only, rows 20..36, and rows 0..4 against 30..36.
  struct Band { std::size_t a0, a1, b0, b1; };
  const Band bands[] = {{0, 10, 0, n}, {10, 20, 15, 30}, {20, n, 0, n}, {0, 5, 30, n}};
  std::vector<Recorder> recorders(4, Recorder(n));
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      BandScratch scratch(std::pmr::new_delete_resource());
      prepared.CountBand(bands[t].a0, bands[t].a1, bands[t].b0, bands[t].b1, scratch, recorders[t]);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t t = 0; t < 4; ++t) {
    const Recorder& r = recorders[t];
    EXPECT_TRUE(r.ordered_);
    for (std::size_t a = 0; a < n; ++a) {
      for (std::size_t b = 0; b < n; ++b) {
        const bool in = a >= bands[t].a0 && a < bands[t].a1 && b >= bands[t].b0 &&
                        b < bands[t].b1 && b > a;
        ASSERT_EQ(r.seen_[a * n + b], in ? 1 : 0) << t << " " << a << " " << b;
        if (in) {
          EXPECT_EQ(r.cells_[a * n + b], whole.at(a, b)) << a << " " << b;
        }
      }
    }
  }
}

TEST(PairBands, SinkStopsTheBand) {
  const std::size_t n = 12, length = 40;
  const auto rows = RandomRows(n, length, 9);
  std::vector<std::string_view> views(rows.begin(), rows.end());
  PreparedPairs prepared(std::pmr::new_delete_resource());
  std::vector<std::size_t> residues(n);
  ASSERT_TRUE(prepared.Prepare({views, n, length, Layout::kRows}, residues));
  BandScratch scratch(std::pmr::new_delete_resource());
  Recorder r(n);
  r.stop_after_ = 3;
  EXPECT_FALSE(prepared.CountBand(0, n, 0, n, scratch, r));
  EXPECT_EQ(r.rows_, 3u);
}

}  // namespace
}  // namespace tclvimbrae
