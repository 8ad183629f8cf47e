// Bands of pairs (pair_bands.h) against CountPairs over the same alignment:
// every kernel and every way of counting, bands of every kind and bands
// that tile the triangle, rows handed in pieces and rows left out, bands
// counted on several threads at once, the sink and keep_going stopping,
// and the memory a scratch takes.
#include "core/counting/pair_bands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory_resource>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/counting/counting.h"
#include "kernels/kernel_table.h"
#include "reference/generated.h"
#include "reference/reference.h"

namespace tclvimbrae {
namespace {

auto* const kMr = std::pmr::get_default_resource();

// An alignment and its views, as rows or as columns.
struct Alignment {
  Alignment(std::vector<std::string> rows_in, std::size_t length_in, Layout layout_in)
      : rows(std::move(rows_in)), length(length_in), layout(layout_in) {
    strings = layout == Layout::kRows ? rows : Columns(rows);
    if (layout == Layout::kColumns) strings.resize(length, std::string());
    views.assign(strings.begin(), strings.end());
  }
  AlignmentView view() const { return {views, rows.size(), length, layout}; }
  std::size_t n() const { return rows.size(); }

  std::vector<std::string> rows;
  std::size_t length;
  Layout layout;
  std::vector<std::string> strings;
  std::vector<std::string_view> views;
};

struct Band {
  std::size_t a0, a1, b0, b1;
};

// The pairs of a band counted one by one.
std::uint64_t PairsOneByOne(std::size_t n, const Band& band) {
  std::uint64_t pairs = 0;
  for (std::size_t a = band.a0; a < std::min(band.a1, n); ++a)
    for (std::size_t b = std::max(a + 1, band.b0); b < std::min(band.b1, n); ++b) ++pairs;
  return pairs;
}

// Checks every piece a band hands against CountPairs' table: each row of
// the band that has pairs comes in pieces, in increasing b, each starting
// where the one before ended (the first at max(a + 1, b0)), none empty, and
// together running to the band's end; counts how often each pair came, and
// how many rows came in more than one piece.
class Check final : public BandSink {
 public:
  Check(const PairTriangle& want, std::vector<int>* times = nullptr) : want_(want), times_(times) {}

  void Start(const Band& band) {
    band_ = band;
    pairs_ = 0;
    next_.assign(want_.size(), kNone);
  }

  // After the band: every row with pairs came whole, no other row came.
  void Finish() {
    const std::size_t n = want_.size(), b1 = std::min(band_.b1, n);
    for (std::size_t a = 0; a < n; ++a) {
      const bool has = a >= band_.a0 && a < band_.a1 && std::max(a + 1, band_.b0) < b1;
      if (has) {
        EXPECT_EQ(next_[a], b1) << "row " << a << " not whole";
      } else {
        EXPECT_EQ(next_[a], kNone) << "row " << a << " has no pair in the band";
      }
    }
  }

  bool Row(std::size_t a, std::size_t b0, std::span<const PairCounts> cells) override {
    const std::size_t n = want_.size();
    EXPECT_GE(a, band_.a0);
    EXPECT_LT(a, std::min(band_.a1, n));
    if (a >= n) return false;
    const bool first = next_[a] == kNone;
    EXPECT_EQ(b0, first ? std::max(a + 1, band_.b0) : next_[a]) << "row " << a;
    if (!first) ++split_;
    EXPECT_FALSE(cells.empty());
    EXPECT_LE(b0 + cells.size(), std::min(band_.b1, n));
    next_[a] = b0 + cells.size();
    for (std::size_t k = 0; k < cells.size() && b0 + k < n; ++k) {
      if (cells[k] != want_.at(a, b0 + k)) {
        ++wrong_;
        ADD_FAILURE_AT(__FILE__, __LINE__) << "pair " << a << "," << b0 + k << ": "
                                           << cells[k].identical << "/" << cells[k].aligned;
        if (wrong_ > 5) return false;
      }
      if (times_ != nullptr) ++(*times_)[a * n + b0 + k];
    }
    pairs_ += cells.size();
    return true;
  }

  std::uint64_t pairs() const { return pairs_; }
  int wrong() const { return wrong_; }
  std::size_t split() const { return split_; }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;
  const PairTriangle& want_;
  std::vector<int>* times_;
  Band band_{};
  std::vector<std::size_t> next_;  // where each row's next piece starts
  std::uint64_t pairs_ = 0;
  std::size_t split_ = 0;
  int wrong_ = 0;
};

// Bands of every kind for n sequences, and a few random ones.
std::vector<Band> BandsFor(std::size_t n, std::mt19937_64& gen) {
  const std::size_t h = n / 2, q = n / 3;
  std::vector<Band> bands = {
      {0, 0, 0, 0},                                        // nothing
      {0, n, 0, n},                                        // the whole triangle
      {h, h, 0, n},                                        // no row
      {0, n, h, h},                                        // no later sequence
      {h, h + 1, 0, n},                                    // one row
      {h, h + 1, h + 3, n},                                // one row, from further on
      {q, 2 * q, 0, q},                                    // later sequences all before the rows
      {q, 2 * q, q / 2, 2 * q + 5},                        // b0 < a0, across the diagonal
      {0, q, 2 * q, n},                                    // a rectangle off the diagonal
      {n - std::min<std::size_t>(n, 2), n + 5, 0, n + 9},  // bounds past n
      {q, n, q + 1, q + 2},                                // one later sequence
      {5, 3, 0, n},                                        // a0 > a1
      {0, n, n - std::min<std::size_t>(n, 1), n},          // the last sequence
      {q, 2 * q, 2 * q, q},                                // b0 > b1
  };
  std::uniform_int_distribution<std::size_t> at(0, n + 2);
  for (int i = 0; i < 6; ++i) {
    std::size_t a0 = at(gen), a1 = at(gen), b0 = at(gen), b1 = at(gen);
    if (a0 > a1) std::swap(a0, a1);
    if (b0 > b1) std::swap(b0, b1);
    bands.push_back({a0, a1, b0, b1});
  }
  return bands;
}

// CountPairs' table for the alignment, counted the given way.
PairTriangle Want(const Alignment& al, const CountOptions& options) {
  PairTriangle want(al.n(), kMr);
  CountPairs(al.view(), {}, {}, want, kMr, options);
  return want;
}

TEST(PairBands, PairsAndEndsOfBandsCountedOneByOne) {
  for (std::size_t n : {0u, 1u, 2u, 9u, 40u}) {
    for (std::size_t a0 = 0; a0 <= n + 1; ++a0)
      for (std::size_t a1 = 0; a1 <= n + 1; ++a1)
        for (std::size_t b0 = 0; b0 <= n; ++b0)
          for (std::size_t b1 = b0; b1 <= n; b1 += 3)
            ASSERT_EQ(BandPairs(a0, std::min(a1, n), b0, b1), PairsOneByOne(n, {a0, a1, b0, b1}))
                << n << ": " << a0 << " " << a1 << " " << b0 << " " << b1;
    // BandEnd: the least end that reaches the pairs asked for.
    for (std::size_t a0 = 0; a0 < n; ++a0)
      for (std::uint64_t pairs : {0u, 1u, 7u, 100u, 100000u}) {
        const std::size_t b0 = a0 / 2, end = BandEnd(a0, n, b0, n, pairs);
        ASSERT_GT(end, a0);
        ASSERT_LE(end, n);
        if (end < n) ASSERT_GE(PairsOneByOne(n, {a0, end, b0, n}), pairs);
        if (end > a0 + 1) ASSERT_LT(PairsOneByOne(n, {a0, end - 1, b0, n}), pairs);
      }
  }
  EXPECT_EQ(BandEnd(7, 7, 0, 9, 1), 7u);
  EXPECT_EQ(BandPairs(0, 1000000, 0, 1000000), 1000000ull * 999999 / 2);
}

TEST(PairBands, EveryBandGivesCountPairsCountsEveryKernelEveryWay) {
  struct Shape {
    std::size_t n, length;
    Layout layout;
  };
  // Few sequences (the bytes path on its own), rows longer than a block of
  // positions, many rows with sparse positions, long rows that make tiles
  // of later rows and blocks of rows short, and rows wider than a block of
  // cells.
  const Shape shapes[] = {
      {0, 10, Layout::kRows},       {1, 10, Layout::kRows},     {2, 50, Layout::kRows},
      {7, 300, Layout::kColumns},   {5, 40000, Layout::kRows},  {300, 400, Layout::kRows},
      {301, 260, Layout::kColumns}, {200, 6000, Layout::kRows}, {800, 30, Layout::kRows}};
  std::mt19937_64 gen(4242);
  for (const Shape& shape : shapes) {
    const Alignment al(MixedAlignment(gen, shape.n, shape.length), shape.length, shape.layout);
    const auto bands = BandsFor(shape.n, gen);
    for (const Kernel kernel : AvailableKernels()) {
      for (const Way& way : kWays) {
        SCOPED_TRACE(testing::Message() << "n " << shape.n << " length " << shape.length
                                        << " kernel " << KernelName(kernel) << " " << way.name);
        const CountOptions options = OptionsOf(kernel, way);
        const PairTriangle want = Want(al, options);
        PreparedPairs prepared(kMr);
        std::vector<std::size_t> residues(shape.n, 99);
        ASSERT_TRUE(prepared.Prepare(al.view(), residues, options));
        ASSERT_EQ(prepared.n(), shape.n);
        for (std::size_t j = 0; j < shape.n; ++j) ASSERT_EQ(residues[j], ResidueCount(al.rows[j]));
        BandScratch scratch(kMr);
        Check check(want);
        for (const Band& band : bands) {
          SCOPED_TRACE(testing::Message()
                       << "band " << band.a0 << " " << band.a1 << " " << band.b0 << " " << band.b1);
          check.Start(band);
          ASSERT_TRUE(prepared.CountBand(band.a0, band.a1, band.b0, band.b1, scratch, check));
          check.Finish();
          ASSERT_EQ(check.wrong(), 0);
          ASSERT_EQ(check.pairs(), PairsOneByOne(shape.n, band));
        }
      }
    }
  }
}

TEST(PairBands, BandsThatTileTheTriangleGiveEveryPairOnce) {
  std::mt19937_64 gen(77);
  const std::size_t n = 500, length = 700;
  const Alignment al(MixedAlignment(gen, n, length), length, Layout::kRows);
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const CountOptions options = OptionsOf(BestKernel(), way);
    const PairTriangle want = Want(al, options);
    PreparedPairs prepared(kMr);
    ASSERT_TRUE(prepared.Prepare(al.view(), {}, options));
    // Rows cut unevenly, the later sequences cut at other places; every
    // band of the grid counted, those under the diagonal too.
    const std::vector<std::size_t> row_cuts = {0, 1, 37, 38, 200, 333, 499, n};
    const std::vector<std::size_t> later_cuts = {0, 2, 64, 65, 250, 401, n};
    std::vector<int> times(n * n, 0);
    Check check(want, &times);
    BandScratch scratch(kMr);
    for (std::size_t i = 0; i + 1 < row_cuts.size(); ++i)
      for (std::size_t k = 0; k + 1 < later_cuts.size(); ++k) {
        const Band band{row_cuts[i], row_cuts[i + 1], later_cuts[k], later_cuts[k + 1]};
        check.Start(band);
        ASSERT_TRUE(prepared.CountBand(band.a0, band.a1, band.b0, band.b1, scratch, check));
        check.Finish();
      }
    // And rows cut into bands of even work, each against every sequence.
    std::vector<int> even(n * n, 0);
    Check check_even(want, &even);
    for (std::size_t a0 = 0, a1; a0 < n; a0 = a1) {
      a1 = BandEnd(a0, n, 0, n, 9000);
      check_even.Start({a0, a1, 0, n});
      ASSERT_TRUE(prepared.CountBand(a0, a1, 0, n, scratch, check_even));
      check_even.Finish();
    }
    ASSERT_EQ(check.wrong() + check_even.wrong(), 0);
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = 0; b < n; ++b) {
        ASSERT_EQ(times[a * n + b], b > a ? 1 : 0) << a << "," << b;
        ASSERT_EQ(even[a * n + b], b > a ? 1 : 0) << a << "," << b;
      }
  }
}

// Wants rows a with a % 3 != 1 only, checking that it is asked once for
// each row with pairs, in increasing a; the pieces go on to a Check.
class Choosy final : public BandSink {
 public:
  explicit Choosy(Check& check) : check_(check) {}
  bool Wants(std::size_t a) override {
    EXPECT_TRUE(asked_.empty() || a > asked_.back()) << "asked about " << a << " again or late";
    asked_.push_back(a);
    return a % 3 != 1;
  }
  bool Row(std::size_t a, std::size_t b0, std::span<const PairCounts> cells) override {
    EXPECT_NE(a % 3, 1u) << "row " << a << " not wanted but handed";
    handed_.push_back(a);
    return check_.Row(a, b0, cells);
  }
  std::vector<std::size_t> asked_, handed_;

 private:
  Check& check_;
};

TEST(PairBands, WideBandsComeInPiecesOfTilesAndRowsNotWantedAreLeftOut) {
  // 3000 sequences: wider than a tile, so that every row far from the end
  // comes in pieces, those of a chunk of rows interleaved.
  std::mt19937_64 gen(31);
  const std::size_t n = 3000, length = 60;
  const Alignment al(MixedAlignment(gen, n, length), length, Layout::kRows);
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const CountOptions options = OptionsOf(BestKernel(), way);
    const PairTriangle want = Want(al, options);
    PreparedPairs prepared(kMr);
    ASSERT_TRUE(prepared.Prepare(al.view(), {}, options));
    BandScratch scratch(kMr);
    for (const Band band : {Band{0, n, 0, n}, Band{100, 900, 50, n}}) {
      SCOPED_TRACE(testing::Message() << "band " << band.a0 << " " << band.a1 << " " << band.b0);
      Check check(want);
      check.Start(band);
      // Rows start (their first pieces come) in increasing a; later pieces
      // are of rows started before. back_ counts the pieces that come after
      // one of a higher row: the interleaving of a chunk's rows.
      class Order final : public BandSink {
       public:
        explicit Order(Check& check) : check_(check) {}
        bool Row(std::size_t a, std::size_t b0, std::span<const PairCounts> cells) override {
          if (starts_.empty() || a > starts_.back()) {
            starts_.push_back(a);
          } else {
            EXPECT_TRUE(std::find(starts_.begin(), starts_.end(), a) != starts_.end());
          }
          if (a < last_) ++back_;
          last_ = a;
          return check_.Row(a, b0, cells);
        }
        std::vector<std::size_t> starts_;
        std::size_t back_ = 0, last_ = 0;

       private:
        Check& check_;
      } order(check);
      ASSERT_TRUE(prepared.CountBand(band.a0, band.a1, band.b0, band.b1, scratch, order));
      check.Finish();
      ASSERT_EQ(check.wrong(), 0);
      ASSERT_EQ(check.pairs(), PairsOneByOne(n, band));
      if (way.path != CountPath::kBytes) {
        // The planes path's tiles are a few thousand sequences wide at
        // most: the rows come in pieces, one chunk's interleaved.
        EXPECT_GT(check.split(), 0u);
        EXPECT_GT(order.back_, 0u);
      }
      // Every third row not wanted: the others just the same.
      Check some(want);
      some.Start(band);
      Choosy choosy(some);
      ASSERT_TRUE(prepared.CountBand(band.a0, band.a1, band.b0, band.b1, scratch, choosy));
      ASSERT_EQ(some.wrong(), 0);
      std::size_t wanted = 0;
      std::uint64_t pairs = 0;
      for (std::size_t a = band.a0; a < band.a1 && a + 1 < n; ++a) {
        if (a % 3 == 1) continue;
        ++wanted;
        pairs += PairsOneByOne(n, {a, a + 1, band.b0, band.b1});
      }
      EXPECT_EQ(choosy.asked_.size(), std::min(band.a1, n - 1) - band.a0);
      EXPECT_EQ(some.pairs(), pairs);
      std::sort(choosy.handed_.begin(), choosy.handed_.end());
      choosy.handed_.erase(std::unique(choosy.handed_.begin(), choosy.handed_.end()),
                           choosy.handed_.end());
      EXPECT_EQ(choosy.handed_.size(), wanted);
    }
  }
}

// Writes the cells handed into a table (bands of different threads write
// different cells).
class Into final : public BandSink {
 public:
  explicit Into(PairTriangle& table) : table_(table) {}
  bool Row(std::size_t a, std::size_t b0, std::span<const PairCounts> cells) override {
    std::copy(cells.begin(), cells.end(), &table_.at(a, b0));
    return true;
  }

 private:
  PairTriangle& table_;
};

TEST(PairBands, ThreadsCountingDisjointBandsAtOnceGiveCountPairsCounts) {
  std::mt19937_64 gen(8);
  struct Shape {
    std::size_t n, length;
    CountPath path;
  };
  for (const Shape shape : {Shape{1200, 300, CountPath::kAuto}, Shape{90, 2000, CountPath::kAuto},
                            Shape{400, 200, CountPath::kBytes}}) {
    const Alignment al(MixedAlignment(gen, shape.n, shape.length), shape.length, Layout::kRows);
    const std::size_t n = shape.n;
    CountOptions options;
    options.path = shape.path;
    const PairTriangle want = Want(al, options);
    PreparedPairs prepared(kMr);
    ASSERT_TRUE(prepared.Prepare(al.view(), {}, options));
    // Bands of a few rows against the two halves of the sequences, handed
    // out to the threads as they come for them.
    std::vector<Band> bands;
    for (std::size_t a0 = 0, a1; a0 < n; a0 = a1) {
      a1 = BandEnd(a0, n, 0, n, n * n / 64);
      bands.push_back({a0, a1, 0, n / 2});
      bands.push_back({a0, a1, n / 2, n});
    }
    PairTriangle got(n, kMr);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> all_true{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        BandScratch scratch(kMr);
        Into into(got);
        for (std::size_t i; (i = next.fetch_add(1)) < bands.size();) {
          const Band& band = bands[i];
          if (!prepared.CountBand(band.a0, band.a1, band.b0, band.b1, scratch, into))
            all_true = false;
        }
      });
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(all_true);
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = a + 1; b < n; ++b)
        ASSERT_EQ(got.at(a, b), want.at(a, b)) << a << "," << b;
  }
}

// Says stop on the given row handed.
class StopAt final : public BandSink {
 public:
  explicit StopAt(int stop) : stop_(stop) {}
  bool Row(std::size_t, std::size_t, std::span<const PairCounts>) override {
    return ++rows_ < stop_;
  }
  int stop_, rows_ = 0;
};

// keep_going answering false from its `stop`-th question on.
struct Asked {
  int stop, asked = 0;
  static bool Ask(void* self) noexcept {
    auto* asked = static_cast<Asked*>(self);
    return ++asked->asked < asked->stop;
  }
};

TEST(PairBands, TheSinkAndKeepGoingStopEveryWay) {
  std::mt19937_64 gen(5);
  // Rows longer than a block of positions: every stage asks more than once.
  const Alignment al(MixedAlignment(gen, 200, 17000), 17000, Layout::kRows);
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    const CountOptions options = OptionsOf(BestKernel(), way);
    PreparedPairs prepared(kMr);
    Asked always{1 << 30};
    ASSERT_TRUE(prepared.Prepare(al.view(), {}, options, &Asked::Ask, &always));
    ASSERT_GT(always.asked, 1);
    BandScratch scratch(kMr);
    for (const int stop : {1, 2, 150}) {
      StopAt sink(stop);
      EXPECT_FALSE(prepared.CountBand(10, 200, 0, 200, scratch, sink));
      EXPECT_EQ(sink.rows_, stop);
    }
    // Stopped at each of its questions, Prepare asks no more and leaves
    // nothing prepared.
    for (int stop = 1; stop <= always.asked; ++stop) {
      Asked asked{stop};
      EXPECT_FALSE(prepared.Prepare(al.view(), {}, options, &Asked::Ask, &asked));
      EXPECT_EQ(asked.asked, stop);
      EXPECT_EQ(prepared.n(), 0u);
      StopAt none(1);
      EXPECT_TRUE(prepared.CountBand(0, 200, 0, 200, scratch, none));
      EXPECT_EQ(none.rows_, 0);
    }
  }
}

// The bytes asked of it at most at once.
class Peak final : public std::pmr::memory_resource {
 public:
  std::size_t peak = 0;

 private:
  void* do_allocate(std::size_t bytes, std::size_t align) override {
    now_ += bytes;
    peak = std::max(peak, now_);
    return std::pmr::new_delete_resource()->allocate(bytes, align);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t align) override {
    now_ -= bytes;
    std::pmr::new_delete_resource()->deallocate(p, bytes, align);
  }
  bool do_is_equal(const memory_resource& other) const noexcept override { return this == &other; }
  std::size_t now_ = 0;
};

// The most a scratch may take for rows of `length` positions: a tile's
// cells (4 MiB), and for each of a tile's rows (a few hundred, 1024 at
// most) its place and a cursor for each of its residues.
std::size_t TileScratch(std::size_t length) {
  return (std::size_t{4} << 20) + 1024 * (length * sizeof(void*) + 4 * sizeof(std::size_t));
}

TEST(PairBands, MemoryGrowsWithTheRowsNotThePairs) {
  // 6000 sequences: the triangle of their pairs is 144 MB of counts.
  std::mt19937_64 gen(3);
  const std::size_t n = 6000, length = 120;
  const Alignment al(MixedAlignment(gen, n, length), length, Layout::kRows);
  const std::size_t triangle = n * (n - 1) / 2 * sizeof(PairCounts);
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    Peak prepared_memory, scratch_memory;
    PreparedPairs prepared(&prepared_memory);
    ASSERT_TRUE(prepared.Prepare(al.view(), {}, OptionsOf(BestKernel(), way)));
    EXPECT_LT(prepared_memory.peak, 16 * n * length);
    BandScratch scratch(&scratch_memory);
    class Tally final : public BandSink {
     public:
      bool Row(std::size_t, std::size_t, std::span<const PairCounts> cells) override {
        pairs += cells.size();
        return true;
      }
      std::uint64_t pairs = 0;
    } tally;
    ASSERT_TRUE(prepared.CountBand(0, n, 0, n, scratch, tally));
    EXPECT_EQ(tally.pairs, triangle / sizeof(PairCounts));
    EXPECT_LE(scratch_memory.peak, TileScratch(length));
  }
}

TEST(PairBands, TheScratchIsATileHoweverWideTheRows) {
  // A million sequences: one row of their counts is 8 MB, more than a
  // tile's cells, which the scratch holds whatever the band's width.
  std::mt19937_64 gen(12);
  const std::size_t n = 1000000, length = 8;
  const Alignment al(MixedAlignment(gen, n, length), length, Layout::kRows);
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    PreparedPairs prepared(kMr);
    ASSERT_TRUE(prepared.Prepare(al.view(), {}, OptionsOf(BestKernel(), way)));
    Peak scratch_memory;
    BandScratch scratch(&scratch_memory);
    // Each pair checked against the byte-by-byte count.
    class Scalar final : public BandSink {
     public:
      explicit Scalar(const Alignment& al) : al_(al) {}
      bool Row(std::size_t a, std::size_t b0, std::span<const PairCounts> cells) override {
        const auto* mine = reinterpret_cast<const unsigned char*>(al_.rows[a].data());
        for (std::size_t k = 0; k < cells.size(); ++k) {
          const auto* other = reinterpret_cast<const unsigned char*>(al_.rows[b0 + k].data());
          wrong += cells[k] != CountPairScalar(mine, other, al_.length);
        }
        pairs += cells.size();
        ++pieces;
        return true;
      }
      std::uint64_t pairs = 0, pieces = 0, wrong = 0;

     private:
      const Alignment& al_;
    } scalar(al);
    ASSERT_TRUE(prepared.CountBand(0, 3, 0, n, scratch, scalar));
    EXPECT_EQ(scalar.pairs, BandPairs(0, 3, 0, n));
    EXPECT_EQ(scalar.wrong, 0u);
    EXPECT_GT(scalar.pieces, 3u);
    EXPECT_LE(scratch_memory.peak, TileScratch(length));
    EXPECT_LT(scratch_memory.peak, n * sizeof(PairCounts));
  }
}

}  // namespace
}  // namespace tclvimbrae
