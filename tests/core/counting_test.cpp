// The engine's block-of-rows hand-over against its whole-table form and the
// byte-by-byte reference.
#include "core/counting/counting.h"

#include <gtest/gtest.h>

#include <memory_resource>
#include <random>
#include <string>
#include <vector>

#include "reference/reference.h"

namespace tclvimbrae {
namespace {

auto* const kMr = std::pmr::get_default_resource();

std::vector<std::string> RandomRows(std::size_t n, std::size_t length, unsigned seed) {
  std::mt19937 rng(seed);
  // Two of the eight characters are gaps, so about a quarter of the places are; the remainder by 8
  // never picks the terminating null.
  const char alphabet[] = "..ACDEFG";
  std::vector<std::string> rows(n, std::string(length, '.'));
  for (auto& row : rows)
    for (auto& c : row) c = alphabet[rng() % 8];
  return rows;
}

// Records every block and checks that the blocks cover rows 0..n-1 in order.
class Collect final : public PairSink {
 public:
  // The default stop_after is never reached, so the sink takes every block. seen_ is a full n x n
  // square, though only cells with a < b are filled, to keep the index a * n + b simple.
  explicit Collect(std::size_t n, std::size_t stop_after = SIZE_MAX)
      : n_(n), stop_after_(stop_after), seen_(n * n) {}

  bool Take(const PairRowBlock& block) override {
    EXPECT_EQ(block.n, n_);
    // Each block must start where the previous one ended, which rules out both skipped and
    // repeated rows.
    EXPECT_EQ(block.first, next_row_);
    EXPECT_LT(block.first, block.last);
    EXPECT_LE(block.last, n_);
    // A block's row a begins at pair (a, a + 1), so partner b sits at b - a - 1: for a = 2 and b =
    // 5 that is index 2. The counts are copied so that the test can read them after the call.
    for (std::size_t a = block.first; a < block.last; ++a)
      for (std::size_t b = a + 1; b < n_; ++b) seen_[a * n_ + b] = block.row(a)[b - a - 1];
    next_row_ = block.last;
    // With stop_after 1 the first block already gives 1 < 1, which is false and asks for a stop.
    return ++blocks_ < stop_after_;
  }

  std::size_t n_, stop_after_, next_row_ = 0, blocks_ = 0;
  std::vector<PairCounts> seen_;
};

TEST(Counting, BlocksCoverEveryPairOnceInRowOrder) {
  struct Shape {
    std::size_t n, length;
  };
  // The shapes run from no sequence through a single row, which has no pair, to few long rows and
  // many short ones.
  for (const Shape shape :
       {Shape{0, 5}, Shape{1, 7}, Shape{2, 1000}, Shape{65, 33}, Shape{130, 300}, Shape{200, 3}}) {
    const auto rows = RandomRows(shape.n, shape.length, static_cast<unsigned>(shape.n));
    std::vector<std::string_view> views(rows.begin(), rows.end());
    const AlignmentView view{views, shape.n, shape.length, Layout::kRows};
    // CountPairs fills this with one residue count per row, besides handing the pairs to the sink.
    std::vector<std::size_t> residues(shape.n);
    Collect sink(shape.n);
    ASSERT_TRUE(CountPairs(view, {}, residues, sink, kMr));
    // Holds for one sequence too: its row must be handed over although it holds no pair.
    EXPECT_EQ(sink.next_row_, shape.n);
    for (std::size_t a = 0; a < shape.n; ++a) {
      EXPECT_EQ(residues[a], ResidueCount(rows[a]));
      for (std::size_t b = a + 1; b < shape.n; ++b)
        ASSERT_EQ(
            sink.seen_[a * shape.n + b],
            CountPairScalar(reinterpret_cast<const unsigned char*>(rows[a].data()),
                            reinterpret_cast<const unsigned char*>(rows[b].data()), shape.length))
            << "n=" << shape.n << " pair " << a << "," << b;
    }
  }
}

TEST(Counting, ManyRowsComeInSeveralBlocksEveryWay) {
  // 3000 rows: the counts of a block of rows are handed out before the
  // next block is counted, in blocks far smaller than the whole triangle.
  const std::size_t n = 3000, length = 40;
  const auto rows = RandomRows(n, length, 8);
  std::vector<std::string_view> views(rows.begin(), rows.end());
  for (const CountPath path : {CountPath::kAuto, CountPath::kPlanes}) {
    CountOptions options;
    options.path = path;
    Collect sink(n);
    ASSERT_TRUE(CountPairs({views, n, length, Layout::kRows}, {}, {}, sink, kMr, options));
    EXPECT_EQ(sink.next_row_, n);
    EXPECT_GT(sink.blocks_, 4u);
    // There are 4498500 pairs, so only three are compared, each with the last row: one from the
    // first row, one from the middle and the very last pair.
    for (const std::size_t a : {std::size_t{0}, std::size_t{1499}, n - 2})
      EXPECT_EQ(
          sink.seen_[a * n + n - 1],
          CountPairScalar(reinterpret_cast<const unsigned char*>(rows[a].data()),
                          reinterpret_cast<const unsigned char*>(rows[n - 1].data()), length));
  }
}

// Says stop once KeepGoing has been asked `limit` times.
class StopAsked final : public PairSink {
 public:
  explicit StopAsked(int limit) : limit_(limit) {}
  // Counts the block and always accepts it, so only KeepGoing can end the counting.
  bool Take(const PairRowBlock&) override { return ++taken_, true; }
  // A limit of 1 refuses the first question; a limit of 6 says yes five times and refuses the
  // sixth.
  bool KeepGoing() noexcept override { return ++asked_ < limit_; }
  int limit_, asked_ = 0, taken_ = 0;
};

TEST(Counting, KeepGoingFalseStopsEveryPathAtOnce) {
  // Asked before any work, so stopping at the first question hands out
  // nothing; stopping later hands out fewer blocks than all.
  const auto rows = RandomRows(400, 600, 5);
  std::vector<std::string_view> views(rows.begin(), rows.end());
  for (const CountPath path : {CountPath::kBytes, CountPath::kPlanes}) {
    CountOptions options;
    options.path = path;
    StopAsked first(1);
    EXPECT_FALSE(CountPairs({views, 400, 600, Layout::kRows}, {}, {}, first, kMr, options));
    // Exactly one question: after a refusal the engine must not ask again.
    EXPECT_EQ(first.asked_, 1);
    EXPECT_EQ(first.taken_, 0);
  }
  // Here the refusal comes after counting has been allowed to go on, so the stop must also work
  // midway.
  StopAsked later(6);
  CountOptions planes;
  planes.path = CountPath::kPlanes;
  EXPECT_FALSE(CountPairs({views, 400, 600, Layout::kRows}, {}, {}, later, kMr, planes));
  EXPECT_EQ(later.asked_, 6);
}

TEST(Counting, ColumnsOfNoSequenceGiveNoBlockEveryWay) {
  // Three columns of empty strings: there are positions and weights to read, but no sequence to
  // pair.
  const std::vector<std::string_view> columns = {"", "", ""};
  const std::vector<std::uint32_t> weights = {1, 2, 0};
  for (const CountPath path : {CountPath::kAuto, CountPath::kBytes, CountPath::kPlanes}) {
    CountOptions options;
    options.path = path;
    Collect sink(0);
    // True means that the sink did not stop the counting, so it is also the answer when there was
    // nothing to hand out.
    EXPECT_TRUE(CountPairs({columns, 0, 3, Layout::kColumns}, weights, {}, sink, kMr, options));
    EXPECT_EQ(sink.blocks_, 0u);
  }
}

TEST(Counting, ASinkThatSaysStopEndsTheCounting) {
  const auto rows = RandomRows(300, 50, 3);
  std::vector<std::string_view> views(rows.begin(), rows.end());
  // The sink refuses at its first block, so the call must return false and deliver no second one.
  Collect sink(300, 1);
  EXPECT_FALSE(CountPairs({views, 300, 50, Layout::kRows}, {}, {}, sink, kMr));
  EXPECT_EQ(sink.blocks_, 1u);
}

}  // namespace
}  // namespace tclvimbrae
