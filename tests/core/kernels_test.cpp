// Every kernel the CPU offers, through the engine every way (counting.h),
// against the byte-by-byte reference CountPairScalar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory_resource>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/bootstrap/column_draws.h"
#include "core/counting/alignment.h"
#include "core/counting/counting.h"
#include "kernels/kernel_table.h"
#include "reference/generated.h"
#include "reference/reference.h"
#include "reference/replicate.h"

namespace tclvimbrae {
namespace {

auto* const kMr = std::pmr::get_default_resource();

PairCounts Reference(const std::string& a, const std::string& b) {
  return CountPairScalar(reinterpret_cast<const unsigned char*>(a.data()),
                         reinterpret_cast<const unsigned char*>(b.data()), a.size());
}

// Counts all pairs of rows with the given kernel, every way, and checks
// each pair.
void ExpectAllPairsExact(const std::vector<std::string>& rows, std::size_t length, Kernel kernel) {
  std::vector<std::string_view> views(rows.begin(), rows.end());
  for (const auto& way : kWays) {
    PairTriangle t(rows.size(), kMr);
    CountPairs({views, rows.size(), length, Layout::kRows}, {}, {}, t, kMr, OptionsOf(kernel, way));
    for (std::size_t a = 0; a < rows.size(); ++a)
      for (std::size_t b = a + 1; b < rows.size(); ++b)
        ASSERT_EQ(t.at(a, b), Reference(rows[a], rows[b]))
            << KernelName(kernel) << " (" << way.name << ")"
            << " n=" << rows.size() << " length=" << length << " pair " << a << "," << b;
  }
}

// The residue bytes: every byte value but the gap, 0 included.
std::vector<unsigned char> AllResidues() {
  std::vector<unsigned char> bytes;
  for (int c = 0; c < 256; ++c)
    if (c != kGap) bytes.push_back(static_cast<unsigned char>(c));
  return bytes;
}

// An alphabet of `size` residue bytes drawn from all of them.
std::vector<unsigned char> Alphabet(std::mt19937_64& gen, std::size_t size) {
  auto bytes = AllResidues();
  std::shuffle(bytes.begin(), bytes.end(), gen);
  bytes.resize(size);
  return bytes;
}

// Rows of one length over an alphabet, of the kinds that stress a kernel:
// all gaps, no gaps, ragged ends with inner gaps, and near copies of a
// common ancestor (so that identities are frequent).
std::vector<std::string> KernelRows(std::mt19937_64& gen, std::size_t length,
                                    const std::vector<unsigned char>& alphabet) {
  std::uniform_int_distribution<std::size_t> letter(0, alphabet.size() - 1);
  std::uniform_real_distribution<double> unit(0, 1);
  auto pick = [&] { return static_cast<char>(alphabet[letter(gen)]); };
  std::string ancestor(length, '.');
  for (auto& c : ancestor) c = pick();
  std::vector<std::string> rows;
  rows.emplace_back(length, '.');
  rows.push_back(ancestor);
  for (const double gaps : {0.0, 0.1, 0.5, 0.9}) {
    for (const double change : {0.05, 0.5}) {
      std::string row = ancestor;
      for (auto& c : row) {
        if (unit(gen) < change) c = pick();
        if (unit(gen) < gaps) c = '.';
      }
      rows.push_back(row);
    }
  }
  // Ragged: gaps before a random start and after a random end.
  for (int r = 0; r < 3; ++r) {
    std::uniform_int_distribution<std::size_t> cut(0, length);
    std::size_t s = cut(gen), e = cut(gen);
    if (s > e) std::swap(s, e);
    std::string row(length, '.');
    for (std::size_t j = s; j < e; ++j) row[j] = unit(gen) < 0.3 ? '.' : ancestor[j];
    rows.push_back(row);
  }
  return rows;
}

// Alphabet sizes covering every plane count 0..8 at both ends.
constexpr std::size_t kAlphabetSizes[] = {1,  2,  3,  4,  5,   8,   9,   16, 17,
                                          32, 33, 64, 65, 128, 129, 200, 255};

TEST(Kernels, ListStartsPortableAndEndsWithTheBest) {
  const auto kernels = AvailableKernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_EQ(kernels.front(), Kernel::kScalar);
  EXPECT_EQ(kernels.back(), BestKernel());
#if defined(__x86_64__)
  // Every x86-64 CPU has SSE2.
  EXPECT_NE(std::find(kernels.begin(), kernels.end(), Kernel::kSse2), kernels.end());
#endif
#if defined(__aarch64__)
  // Every 64-bit ARM CPU has NEON, and its kernel is the one used.
  EXPECT_EQ(BestKernel(), Kernel::kNeon);
#endif
}

TEST(Kernels, OneTheCpuLacksIsNeverHandedOut) {
  // Asking for a kernel that this CPU (or this build) cannot run gives the
  // portable kernel's row, and counting with it is still exact, not an
  // illegal instruction.
  const auto available = AvailableKernels();
  std::vector<Kernel> lacking;
  for (const Kernel k : {Kernel::kScalar, Kernel::kPopcnt, Kernel::kSse2, Kernel::kAvx2,
                         Kernel::kAvx512, Kernel::kNeon}) {
    if (std::find(available.begin(), available.end(), k) == available.end()) lacking.push_back(k);
  }
  if (lacking.empty()) GTEST_SKIP() << "this CPU runs every kernel of the table";
  const std::vector<std::string> rows = {std::string(700, 'A'),
                                         std::string(300, 'A') + std::string(400, '.'),
                                         std::string(350, 'C') + std::string(350, 'A')};
  for (const Kernel k : lacking) {
    EXPECT_EQ(InfoOf(k).id, Kernel::kScalar) << "kernel " << static_cast<int>(k);
    ExpectAllPairsExact(rows, 700, k);
  }
}

TEST(Kernels, EveryLengthAndAlphabetMatchesReference) {
  std::mt19937_64 gen(1218);
  for (const Kernel kernel : AvailableKernels()) {
    for (std::size_t length = 0; length <= 600; ++length) {
      const std::size_t size = kAlphabetSizes[length % std::size(kAlphabetSizes)];
      const auto rows = KernelRows(gen, length, Alphabet(gen, size));
      ASSERT_NO_FATAL_FAILURE(ExpectAllPairsExact(rows, length, kernel));
    }
  }
}

TEST(Kernels, AllByteValuesOverManyBlocks) {
  // Each of the 255 residue bytes (byte 0 among them) against itself and
  // the others, long enough that the byte counters of the vector kernels
  // are folded many times over (gap-free rows of 64 blocks).
  std::mt19937_64 gen(7);
  const auto residues = AllResidues();
  const std::size_t length = 64 * 256;
  std::string cycle(length, '.'), shifted(length, '.');
  for (std::size_t j = 0; j < length; ++j) {
    cycle[j] = static_cast<char>(residues[j % residues.size()]);
    shifted[j] = static_cast<char>(residues[(j + j / 255) % residues.size()]);
  }
  std::string zeros(length, '\0');
  const std::vector<std::string> rows = {cycle, cycle, shifted, zeros, std::string(length, '.')};
  for (const Kernel kernel : AvailableKernels()) ExpectAllPairsExact(rows, length, kernel);
}

TEST(Kernels, Avx512MatchesReference) {
  // The other kernel tests run every available kernel; this one says so
  // when the AVX-512 one is not among them.
  const auto kernels = AvailableKernels();
  if (std::find(kernels.begin(), kernels.end(), Kernel::kAvx512) == kernels.end())
    GTEST_SKIP() << "no AVX-512 kernel here: it needs an x86-64 build and a CPU with "
                    "AVX512F, AVX512BW, AVX512VL and AVX512VPOPCNTDQ";
  std::mt19937_64 gen(512);
  for (std::size_t length = 0; length <= 1100; length += 7) {
    const std::size_t size = kAlphabetSizes[length % std::size(kAlphabetSizes)];
    const auto rows = KernelRows(gen, length, Alphabet(gen, size));
    ASSERT_NO_FATAL_FAILURE(ExpectAllPairsExact(rows, length, Kernel::kAvx512));
  }
}

TEST(Kernels, Avx512ByteCompareWhereTheCpuHasAvx512bw) {
  // The AVX-512 byte compare needs only AVX512F, AVX512BW and popcnt (its
  // code has no vpopcntq), so it can be checked on CPUs that have those
  // without the whole AVX-512 kernel's VPOPCNTDQ.
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512bw") ||
      !__builtin_cpu_supports("popcnt"))
    GTEST_SKIP() << "the CPU lacks AVX512F, AVX512BW or popcnt";
  std::mt19937_64 gen(64);
  for (std::size_t length = 0; length <= 700; ++length) {
    const auto rows = KernelRows(gen, length, Alphabet(gen, 1 + length % 255));
    for (std::size_t a = 0; a + 1 < rows.size(); ++a) {
      const auto* x = reinterpret_cast<const unsigned char*>(rows[a].data());
      const auto* y = reinterpret_cast<const unsigned char*>(rows[a + 1].data());
      ASSERT_EQ(kernels::Avx512Bytes(x, y, length), CountPairScalar(x, y, length))
          << "length " << length << " row " << a;
    }
  }
#else
  GTEST_SKIP() << "not an x86-64 build";
#endif
}

TEST(Kernels, ByteCompareMatchesReference) {
  std::mt19937_64 gen(3);
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 600; ++length) lengths.push_back(length);
  // Around the folds of the byte counters (every 255 steps of 16 or 32
  // bytes).
  for (std::size_t length : {4079u, 4080u, 4081u, 8159u, 8160u, 8161u, 8192u, 16320u, 20000u})
    lengths.push_back(length);
  for (const Kernel kernel : AvailableKernels()) {
    const kernels::BytesKernel bytes = InfoOf(kernel).bytes;
    for (const std::size_t length : lengths) {
      const auto rows = KernelRows(gen, length, Alphabet(gen, 1 + length % 255));
      for (std::size_t a = 0; a < rows.size(); ++a) {
        const auto* x = reinterpret_cast<const unsigned char*>(rows[a].data());
        const auto* y = reinterpret_cast<const unsigned char*>(rows[(a + 1) % rows.size()].data());
        ASSERT_EQ(bytes(x, y, length), CountPairScalar(x, y, length))
            << KernelName(kernel) << " length " << length << " row " << a;
      }
    }
  }
}

TEST(CountPairsKernels, TileAndSparseEdges) {
  std::mt19937_64 gen(99);
  struct Case {
    std::size_t n, length;
  };
  // Long rows of 255 letters make the tiles as small as they get (16
  // rows): n around one and two tiles. Many rows make the nearly empty
  // columns go the pair-by-pair way.
  const Case cases[] = {{15, 7500}, {16, 7500}, {17, 7500}, {33, 7500},
                        {2, 1},     {300, 400}, {520, 260}};
  const auto residues = AllResidues();
  for (const auto& c : cases) {
    std::vector<std::string> rows;
    if (c.length >= 7500) {
      rows = KernelRows(gen, c.length, residues);
      rows.resize(c.n, rows.back());
      for (std::size_t i = 0; i < c.n; ++i) rows[i][i % c.length] = static_cast<char>(i);
    } else {
      rows = MixedAlignment(gen, c.n, c.length);
    }
    for (const Kernel kernel : AvailableKernels())
      ASSERT_NO_FATAL_FAILURE(ExpectAllPairsExact(rows, c.length, kernel));
  }
}

// The sequences of an aligned FASTA file, raw or as the commands are meant
// to get them ('-' made '.', residues upper-cased).
std::vector<std::string> ReadFasta(const std::string& path, bool mapped) {
  std::ifstream in(path);
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '>') {
      rows.emplace_back();
    } else if (!rows.empty()) {
      for (char c : line) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        if (mapped)
          c = c == '-' ? '.' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        rows.back().push_back(c);
      }
    }
  }
  return rows;
}

// Columns of few sequences handed out packed, at most `batch` at a time;
// the source fails at column fail_at.
class PackedFrom final : public PackedColumns {
 public:
  PackedFrom(const std::vector<std::string>& columns, std::size_t batch,
             std::size_t fail_at = SIZE_MAX)
      : columns_(columns), batch_(batch), fail_at_(fail_at) {}
  std::size_t Next(std::span<std::uint64_t> out) override {
    const std::size_t m = std::min({batch_, out.size(), columns_.size() - next_});
    for (std::size_t i = 0; i < m; ++i, ++next_) {
      if (next_ == fail_at_) return failed_ = true, 0;
      std::uint64_t word = 0;
      const std::string& column = columns_[next_];
      for (std::size_t j = 0; j < column.size(); ++j)
        word |= std::uint64_t{static_cast<unsigned char>(column[j])} << (8 * j);
      out[i] = word;
    }
    return m;
  }
  bool failed() const noexcept override { return failed_; }
  std::size_t handed() const { return next_; }

 private:
  const std::vector<std::string>& columns_;
  std::size_t batch_, fail_at_, next_ = 0;
  bool failed_ = false;
};

// The weighted columns counted every way against the replicate's rows
// counted pair by pair.
void ExpectReplicateExact(const std::vector<std::string>& columns, std::size_t n,
                          const std::vector<std::uint32_t>& picks, Kernel kernel) {
  std::vector<std::string_view> views(columns.begin(), columns.end());
  Replicate rep(views, picks, n, kMr);
  std::vector<std::uint32_t> weights(columns.size());
  CountPicks(picks, weights);
  for (const auto& way : kWays) {
    PairTriangle t(n, kMr);
    std::vector<std::size_t> residues(n);
    CountPairs({views, n, columns.size(), Layout::kColumns}, weights, residues, t, kMr,
               OptionsOf(kernel, way));
    for (std::size_t a = 0; a < n; ++a) {
      ASSERT_EQ(residues[a], rep.residues(a)) << KernelName(kernel) << " sequence " << a;
      const auto* ra = reinterpret_cast<const unsigned char*>(rep.row(a).data());
      for (std::size_t b = a + 1; b < n; ++b) {
        const auto* rb = reinterpret_cast<const unsigned char*>(rep.row(b).data());
        ASSERT_EQ(t.at(a, b), CountPairScalar(ra, rb, picks.size()))
            << KernelName(kernel) << " (" << way.name << ") n=" << n << " pair " << a << "," << b;
      }
    }
  }
}

const char* const kAlignments[] = {"fn3.afa", "RRM_1.afa"};

TEST(CountPairsKernels, RealAlignmentsRawAndMapped) {
  for (const char* name : kAlignments) {
    for (const bool mapped : {false, true}) {
      const auto rows = ReadFasta(std::string(TCLVIMBRAE_TEST_DATA) + "/" + name, mapped);
      ASSERT_GT(rows.size(), 50u) << name;
      for (const Kernel kernel : AvailableKernels())
        ASSERT_NO_FATAL_FAILURE(ExpectAllPairsExact(rows, rows[0].size(), kernel));
    }
  }
}

TEST(CountWeightedKernels, RealAlignmentsRandomPicks) {
  std::mt19937_64 gen(5);
  for (const char* name : kAlignments) {
    const auto rows = ReadFasta(std::string(TCLVIMBRAE_TEST_DATA) + "/" + name, true);
    const auto columns = Columns(rows);
    std::uniform_int_distribution<std::uint32_t> column(
        0, static_cast<std::uint32_t>(columns.size() - 1));
    std::vector<std::uint32_t> picks(columns.size());
    for (auto& p : picks) p = column(gen);
    for (const Kernel kernel : AvailableKernels())
      ASSERT_NO_FATAL_FAILURE(ExpectReplicateExact(columns, rows.size(), picks, kernel));
  }
}

TEST(CountWeightedKernels, HeavyMultiplicitiesAndSparseColumns) {
  std::mt19937_64 gen(11);
  struct Case {
    std::size_t n, length, distinct_picks;
  };
  // distinct_picks limits the draw to a few columns, so each is picked
  // many times (weights far above 1, on dense and sparse columns alike).
  const Case cases[] = {{1, 5, 5}, {7, 300, 300}, {40, 600, 3}, {300, 400, 400}, {300, 400, 6}};
  for (const auto& c : cases) {
    const auto columns = Columns(MixedAlignment(gen, c.n, c.length));
    std::vector<std::uint32_t> pool(c.distinct_picks);
    std::uniform_int_distribution<std::uint32_t> column(0,
                                                        static_cast<std::uint32_t>(c.length - 1));
    for (auto& p : pool) p = column(gen);
    std::uniform_int_distribution<std::size_t> from(0, pool.size() - 1);
    std::vector<std::uint32_t> picks(c.length);
    for (auto& p : picks) p = pool[from(gen)];
    for (const Kernel kernel : AvailableKernels())
      ASSERT_NO_FATAL_FAILURE(ExpectReplicateExact(columns, c.n, picks, kernel));
  }
}

// Few sequences (up to kFewSequences) with weighted positions are counted
// in one pass where the positions stand: as columns, and as the rows a
// caller makes of them, against the replicate's rows counted pair by pair.
// Weights from 0 to far above 1; one row without residues; more positions
// than one stretch between two questions of KeepGoing.
TEST(CountWeightedKernels, FewSequencesInOnePass) {
  std::mt19937_64 gen(23);
  for (std::size_t n = 1; n <= kFewSequences + 1; ++n) {
    const std::size_t length = n == 3 ? 70000 : 500;
    auto rows = MixedAlignment(gen, n, length);
    if (n == 4) rows[2].assign(length, '.');
    const auto columns = Columns(rows);
    std::uniform_int_distribution<std::uint32_t> column(
        0, n == 5 ? 3 : static_cast<std::uint32_t>(length - 1));
    std::vector<std::uint32_t> picks(length);
    for (auto& p : picks) p = column(gen);
    ASSERT_NO_FATAL_FAILURE(ExpectReplicateExact(columns, n, picks, BestKernel()));
    // The same weights over the rows.
    std::vector<std::string_view> row_views(rows.begin(), rows.end());
    std::vector<std::string_view> column_views(columns.begin(), columns.end());
    std::vector<std::uint32_t> weights(length);
    CountPicks(picks, weights);
    PairTriangle by_rows(n, kMr), by_columns(n, kMr);
    std::vector<std::size_t> residues_rows(n), residues_columns(n);
    CountPairs({row_views, n, length, Layout::kRows}, weights, residues_rows, by_rows, kMr);
    CountPairs({column_views, n, length, Layout::kColumns}, weights, residues_columns, by_columns,
               kMr);
    EXPECT_EQ(residues_rows, residues_columns) << "n=" << n;
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = a + 1; b < n; ++b)
        ASSERT_EQ(by_rows.at(a, b), by_columns.at(a, b)) << "n=" << n << " pair " << a << "," << b;
    if (n > kFewSequences) continue;
    // The same weights as bytes over the columns packed, handed out in
    // batches of odd sizes.
    std::vector<std::uint8_t> bytes(weights.begin(), weights.end());
    ASSERT_EQ(std::vector<std::uint32_t>(bytes.begin(), bytes.end()), weights);
    PackedFrom packed(columns, 7 + n);
    PairTriangle by_packed(n, kMr);
    std::vector<std::size_t> residues_packed(n);
    reference_detail::TableSink into_packed(by_packed);
    ASSERT_TRUE(CountFewColumns(n, packed, bytes, residues_packed, into_packed, kMr));
    EXPECT_EQ(residues_packed, residues_columns) << "n=" << n;
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = a + 1; b < n; ++b)
        ASSERT_EQ(by_packed.at(a, b), by_columns.at(a, b))
            << "n=" << n << " pair " << a << "," << b;
  }
}

// Says stop once KeepGoing has been asked `limit` times; counts the blocks.
class StopAt final : public PairSink {
 public:
  explicit StopAt(int limit) : limit_(limit) {}
  bool Take(const PairRowBlock&) override { return ++taken_, true; }
  bool KeepGoing() noexcept override { return ++asked_ < limit_; }
  int limit_, asked_ = 0, taken_ = 0;
};

// Packed columns that end early: by failing, by stopping the sink, or
// with more columns than weights. None hands out a block; a source of no
// sequence reads every column and hands out none either.
TEST(CountWeightedKernels, FewColumnsThatEndEarlyHandOutNoBlock) {
  std::mt19937_64 gen(29);
  const auto columns = Columns(MixedAlignment(gen, 3, 200000));
  const std::vector<std::uint8_t> weights(columns.size(), 1);
  struct Case {
    std::size_t fail_at;  // the column at which the source fails
    int stop_at;          // the question of KeepGoing that says stop
    std::size_t weights;  // how many weights there are
    int asked;            // how many questions were asked
  };
  const Case cases[] = {{SIZE_MAX, 1, columns.size(), 1},
                        {SIZE_MAX, 3, columns.size(), 3},
                        {150000, 1000, columns.size(), 3},
                        {SIZE_MAX, 1000, 70000, 2}};
  for (const Case& c : cases) {
    PackedFrom packed(columns, 1000, c.fail_at);
    StopAt sink(c.stop_at);
    std::vector<std::size_t> residues(3, 99);
    EXPECT_FALSE(
        CountFewColumns(3, packed, std::span(weights).first(c.weights), residues, sink, kMr));
    EXPECT_EQ(sink.taken_, 0) << c.fail_at << " " << c.stop_at;
    EXPECT_EQ(sink.asked_, c.asked) << c.fail_at << " " << c.stop_at;
    EXPECT_EQ(residues, std::vector<std::size_t>(3, 99));
  }
  const std::vector<std::string> empty(5);
  PackedFrom none(empty, 2);
  StopAt sink(1000);
  EXPECT_TRUE(CountFewColumns(0, none, std::vector<std::uint8_t>(5, 1), {}, sink, kMr));
  EXPECT_EQ(sink.taken_, 0);
  EXPECT_EQ(none.handed(), 5u);
}

// A resource that fails its k-th allocation and counts what is still out.
class FailingResource final : public std::pmr::memory_resource {
 public:
  explicit FailingResource(int fail_at) : fail_at_(fail_at) {}
  std::size_t outstanding() const { return outstanding_; }
  bool failed() const { return failed_; }

 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override {
    if (count_++ == fail_at_) {
      failed_ = true;
      throw std::bad_alloc();
    }
    outstanding_ += bytes;
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
  }
  void do_deallocate(void* p, std::size_t bytes, std::size_t alignment) override {
    outstanding_ -= bytes;
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
  }
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }
  int fail_at_;
  int count_ = 0;
  bool failed_ = false;
  std::size_t outstanding_ = 0;
};

TEST(CountPairsKernels, FailedAllocationLeavesNothingBehind) {
  // Every allocation in turn fails; each failure must surface as
  // bad_alloc with all storage given back, and once none fails the counts
  // are exact.
  std::mt19937_64 gen(17);
  const auto rows = MixedAlignment(gen, 300, 400);
  const auto columns = Columns(rows);
  std::vector<std::string_view> row_views(rows.begin(), rows.end());
  std::vector<std::string_view> column_views(columns.begin(), columns.end());
  std::vector<std::uint32_t> picks(columns.size());
  for (std::size_t i = 0; i < picks.size(); ++i)
    picks[i] = static_cast<std::uint32_t>((i * 7) % 400);
  std::vector<std::uint32_t> weights(columns.size());
  CountPicks(picks, weights);
  for (const bool bootstrap : {false, true}) {
    for (int fail_at = 0;; ++fail_at) {
      SCOPED_TRACE((bootstrap ? "bootstrap, allocation " : "all pairs, allocation ") +
                   std::to_string(fail_at));
      FailingResource mr(fail_at);
      PairTriangle t(rows.size(), std::pmr::get_default_resource());
      std::vector<std::size_t> residues(rows.size());
      bool threw = false;
      try {
        if (bootstrap) {
          CountPairs({column_views, rows.size(), 400, Layout::kColumns}, weights, residues, t, &mr);
        } else {
          CountPairs({row_views, rows.size(), 400, Layout::kRows}, {}, {}, t, &mr);
        }
      } catch (const std::bad_alloc&) {
        threw = true;
      }
      EXPECT_EQ(threw, mr.failed());
      EXPECT_EQ(mr.outstanding(), 0u);
      if (!threw) {
        if (!bootstrap) EXPECT_EQ(t.at(3, 250), Reference(rows[3], rows[250]));
        break;
      }
      ASSERT_LT(fail_at, 100);
    }
  }
}

}  // namespace
}  // namespace tclvimbrae
