// The stages of the counting engine, internal to counting.cpp and
// counting_stages.cpp:
//   read     PositionReader: the alignment's positions a block at a time,
//            row by row, whatever its layout and weights
//   survey   residues per position (the plan's input) and per sequence
//   plan     counting_plan.h
//   recode   the dense positions into bit-planes, and
//   gather   the residues of the sparse positions, listed by sequence
//   count    dense tiles and sparse positions, a block of rows at a time
//   bytes    or else every pair byte by byte.
#ifndef TCLVIMBRAE_COUNTING_STAGES_H
#define TCLVIMBRAE_COUNTING_STAGES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

#include "core/counting/counting.h"
#include "core/counting/counting_plan.h"

namespace tclvimbrae::counting {

// The costs of the plan for a kernel and the caller's options.
Costs CostsOf(const KernelInfo& kernel, const CountOptions& options) noexcept;

// The survey, the dense alphabet and the recoding read the alignment:
// copied into rows once, where that takes no more than this, rather than
// block by block three times.
inline constexpr std::size_t kKeepBytes = std::size_t{64} << 20;

// The cells of a block of rows: a few megabytes at most.
inline constexpr std::size_t kBlockCells = (std::size_t{4} << 20) / sizeof(PairCounts);

// Rows per tile of later rows: as many as fit some 128 KiB, which stay in
// the processor's caches while every row of a block is counted against
// them.
std::size_t LaterRows(std::size_t row_words) noexcept;

// Rows per block of rows of n cells each: no more than a tile of later
// rows, and no more than kBlockCells (but at least 16 rows); a multiple of
// 8, so that a sink that takes a block's rows eight at a time (as the
// flat-matrix builder does from some 2000 sequences) is left no short
// remainder, whose reading back of the rows above would cost as much as
// that of a whole eight.
std::size_t TileRows(std::size_t n, std::size_t row_words) noexcept;

// Where the counts go: storage for a block of rows, and what becomes of it.
class Output {
 public:
  // Cells for rows first..last-1 (PairRowBlock's layout), valid until the
  // block is handed to Done. Room for `cells` cells at a time is reserved
  // before the counting starts.
  virtual void Reserve(std::size_t cells) = 0;
  virtual PairCounts* Cells(std::size_t first, std::size_t last) noexcept = 0;
  // False stops the counting.
  virtual bool Done(const PairRowBlock& block) = 0;
  virtual bool KeepGoing() noexcept = 0;

 protected:
  ~Output() = default;
};

// The positions of an alignment (column k repeated weights[k] times, in
// column order), `width` at a time, each block read row by row. Rows of an
// unweighted row layout are read in place; otherwise a block is copied into
// a buffer of n x width bytes. This is the one place that knows the layout.
class PositionReader {
 public:
  PositionReader(const AlignmentView& view, std::span<const std::uint32_t> weights,
                 std::pmr::memory_resource* mr);

  std::size_t width() const noexcept { return width_; }
  std::pmr::memory_resource* resource() const noexcept {
    return buffer_.get_allocator().resource();
  }
  // Back to the first position.
  void Restart() noexcept;
  // Copies every position into rows once, when the copy (n x positions
  // bytes) is no larger than `limit`, so that every later pass reads them
  // in place; false (and nothing done) otherwise or when there is nothing
  // to copy.
  bool Keep(std::size_t limit);
  // Reads the next block; returns its number of positions, 0 at the end.
  std::size_t Next() noexcept;
  // The column that position i of the block comes from.
  std::size_t column(std::size_t i) const noexcept {
    return kept_ ? all_source_[first_ + i] : copy_ ? source_[i] : first_ + i;
  }
  // Sequence j's bytes of the block.
  const unsigned char* row(std::size_t j) const noexcept {
    if (kept_) return all_.data() + j * total_ + first_;
    return copy_ ? buffer_.data() + j * width_ : base(j) + first_;
  }

 private:
  const unsigned char* base(std::size_t k) const noexcept {
    return reinterpret_cast<const unsigned char*>(view_.strings[k].data());
  }
  std::uint32_t weight(std::size_t k) const noexcept { return weights_.empty() ? 1u : weights_[k]; }
  std::size_t Fill() noexcept;
  void Copy(std::size_t m, unsigned char* to, std::size_t stride) noexcept;

  AlignmentView view_;
  std::span<const std::uint32_t> weights_;
  bool copy_;
  std::size_t width_;
  std::pmr::vector<unsigned char> buffer_;
  std::pmr::vector<std::uint32_t> source_;  // the column of each copied position
  bool kept_ = false;
  std::size_t total_ = 0;                // positions, when kept
  std::pmr::vector<unsigned char> all_;  // when kept: n rows of total_ bytes
  std::pmr::vector<std::uint32_t> all_source_;
  std::size_t first_ = 0;     // the block's first column (read in place)
  std::size_t column_ = 0;    // the next column to read
  std::uint32_t copies_ = 0;  // copies of column_ already read
};

// Residues at each position of the block just read (counts[i], i < m).
void CountResidues(const PositionReader& reader, std::size_t n, std::size_t m,
                   std::uint32_t* counts) noexcept;

// Adds each sequence's residues in the block just read to residues[j].
void AddSequenceResidues(const PositionReader& reader, std::size_t m,
                         std::span<std::size_t> residues) noexcept;

// The survey: positions_at[r] (n + 1 entries) positions with r residues,
// and the sequences' residues when residues is not empty. False when
// stopped.
bool Survey(PositionReader& reader, std::size_t n, std::span<std::uint64_t> positions_at,
            std::span<std::size_t> residues, Output& out);

// 64-byte aligned words from a memory resource.
class AlignedWords {
 public:
  explicit AlignedWords(std::pmr::memory_resource* mr) noexcept : mr_(mr) {}
  AlignedWords(const AlignedWords&) = delete;
  AlignedWords& operator=(const AlignedWords&) = delete;
  ~AlignedWords() { Release(); }
  // count zeroed words (at least one is allocated).
  void Allocate(std::size_t count);
  std::uint64_t* data() const noexcept { return words_; }

 private:
  void Release() noexcept;
  std::pmr::memory_resource* mr_;
  std::uint64_t* words_ = nullptr;
  std::size_t count_ = 0;
};

// The recoded dense positions and the gathered sparse ones.
struct Recoded {
  explicit Recoded(std::pmr::memory_resource* mr)
      : words(mr),
        lo(mr),
        hi(mr),
        entries(mr),
        column_end(mr),
        weight(mr),
        row_start(mr),
        by_row(mr) {}

  // The dense positions as bit-planes (kernels::PlaneRows).
  unsigned planes = 0;
  std::size_t blocks = 0;
  std::size_t row_words = 0;
  AlignedWords words;
  std::pmr::vector<std::uint32_t> lo, hi;

  // The sparse positions' residues, position by position in sequence
  // order; position s's are entries[column_end[s-1] .. column_end[s]).
  // Copies of one column next to each other are one sparse position of
  // weight[s] copies.
  struct Entry {
    std::uint32_t row;
    std::uint32_t position;
    unsigned char byte;
  };
  std::pmr::vector<Entry> entries;
  std::pmr::vector<std::uint64_t> column_end;
  std::pmr::vector<std::uint32_t> weight;
  // The same entries listed by sequence: row j's are
  // by_row[row_start[j] .. row_start[j+1]).
  std::pmr::vector<std::uint64_t> row_start;
  std::pmr::vector<std::uint64_t> by_row;

  kernels::PlaneRows rows() const noexcept;
};

// The distinct residues of the dense positions, numbered 0..D-1 (code[c]),
// and their number D. False when stopped.
bool DenseAlphabet(PositionReader& reader, std::size_t n, const Plan& plan,
                   std::array<unsigned char, 256>& code, std::size_t& distinct, Output& out);

// Sizes `recoded` for the plan and fills it. False when stopped.
bool Recode(PositionReader& reader, std::size_t n, const Plan& plan,
            const std::array<unsigned char, 256>& code, std::size_t distinct, Recoded& recoded,
            Output& out);

// Adds the sparse positions' counts of rows block.first..block.last-1.
void CountSparse(const Recoded& recoded, const PairRowBlock& block, PairCounts* cells) noexcept;

// Row a's sparse positions counted against the later rows a range at a
// time, the ranges in increasing order and next to each other: for each of
// a's entries (SparseEntries(a) of them), where the later entries of its
// position stand.
inline std::size_t SparseEntries(const Recoded& recoded, std::size_t a) noexcept {
  return static_cast<std::size_t>(recoded.row_start[a + 1] - recoded.row_start[a]);
}

// Sets a's cursors at the first later entry of each of its positions from
// row `first` on (first > a).
void StartSparse(const Recoded& recoded, std::size_t a, std::size_t first,
                 const Recoded::Entry** cursors) noexcept;

// Adds the sparse positions' counts of the pairs (a, b), first <= b < last,
// into row[b - first], from a's cursors (set by StartSparse at `first`, or
// left there by the range before, which ended at first), and moves them
// on to last: only the entries in the range are visited.
void CountSparseStep(const Recoded& recoded, std::size_t a, std::size_t first, std::size_t last,
                     const Recoded::Entry** cursors, PairCounts* row) noexcept;

}  // namespace tclvimbrae::counting

#endif  // TCLVIMBRAE_COUNTING_STAGES_H
