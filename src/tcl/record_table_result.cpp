// The record table of Ccode_Pairwise: for every ordered pair, the list
// {fraction countA countB ratio}, the records of equal counts shared, made
// in the order that lets Tcl free them in the reverse of it (keyed_objects.h
// tells how the builders share objects, result_blocks.h how they go about
// the list, memory and cancellation).
#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "core/counting/alignment.h"
#include "tcl/cache_hints.h"
#include "tcl/keyed_objects.h"
#include "tcl/memory.h"
#include "tcl/result_blocks.h"
#include "tcl/results.h"

namespace tclvimbrae {
namespace {

using results::CountObjects;
using results::PowerOfTwo;
using results::Prefetch;
using results::ResultRows;
using results::TwoLargest;

// --- The record table -------------------------------------------------------

// The value of a record's identity fraction, keyed (shorter residue count,
// identical), and of its length ratio, keyed (longer, shorter).
struct FractionValue {
  static constexpr bool kFractionsMeet = false;
  double operator()(std::size_t shorter, std::size_t identical) const noexcept {
    return IdentityFraction(static_cast<std::uint32_t>(identical), shorter, shorter);
  }
};
struct RatioValue {
  static constexpr bool kFractionsMeet = false;
  double operator()(std::size_t longer, std::size_t shorter) const noexcept {
    return LengthRatio(shorter, longer);
  }
};

// The numbers of the identity counts of one block of pairs, exactly: a
// slot of its own for every count when the counts can be few (or the block
// many), open addressing otherwise, with room for twice the pairs of the
// largest block. A slot that does not carry the block's stamp is empty, so
// a new block clears no slot.
class BlockSlots {
 public:
  // most_id: the largest identity count; most_pairs: the most keys a
  // block can have (may throw std::bad_alloc).
  BlockSlots(std::size_t most_id, std::size_t most_pairs, std::pmr::memory_resource* mr)
      : slots_(mr) {
    const std::size_t hashed = PowerOfTwo(Times(2, Plus(most_pairs, 1)), 16, SIZE_MAX / 2);
    direct_ = most_id < kFewIds || most_id < hashed;
    const std::size_t size = direct_ ? PowerOfTwo(Plus(most_id, 1), 16, SIZE_MAX / 2) : hashed;
    slots_.assign(size, Slot{});
    mask_ = size - 1;
  }

  void NextBlock() noexcept {
    if (++stamp_ != 0) return;
    std::fill(slots_.begin(), slots_.end(), Slot{});
    stamp_ = 1;
  }

  // The number of identity count `id` in this block, or `next` (which it
  // then becomes) for a count the block has not had.
  std::uint32_t Of(std::uint32_t id, std::uint32_t next) noexcept {
    std::size_t i = direct_ ? id : (std::uint64_t{id} * 0x9E3779B97F4A7C15ULL) >> 32;
    for (;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i & mask_];
      if (slot.stamp != stamp_) {
        slot = Slot{stamp_, id, next};
        return next;
      }
      if (slot.id == id) return slot.number;
    }
  }

 private:
  static constexpr std::size_t kFewIds = std::size_t{1} << 12;
  struct Slot {
    std::uint32_t stamp = 0;
    std::uint32_t id = 0;
    std::uint32_t number = 0;
  };
  std::pmr::vector<Slot> slots_;
  std::size_t mask_ = 0;
  bool direct_ = true;
  std::uint32_t stamp_ = 0;
};

// The distinct records {fraction countA countB ratio} of one call, exactly,
// numbered. A record is fixed by its identity count and two residue
// counts, and the pairs (a, b) and (b, a) differ only in the order of the
// residue counts: so the unordered pairs are numbered, by their identity
// count and their two residue counts, and record 2u of pair number u is
// the one whose countA is the smaller (both, for equal counts), 2u + 1
// the other. The numbering goes by residue count: the sequences of one
// count against those of another are a block of pairs that no other block
// shares a number with, and whose identity counts are told apart in a
// table of slots no larger than the block needs, which stays in cache.
// The diagonal record of a residue count is numbered with its block of
// pairs within that count (it is equal to those of its own identity count).
class RecordNumbers {
 public:
  RecordNumbers(std::span<const std::size_t> residues, std::pmr::memory_resource* mr)
      : group_(residues.size(), 0, mr),
        order_(residues.size(), 0, mr),
        first_(mr),
        diagonal_(mr),
        first_number_(mr),
        identity_(mr),
        most_id_(TwoLargest(residues).second) {
    std::pmr::vector<std::size_t> distinct(residues.begin(), residues.end(), mr);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    first_.assign(distinct.size() + 1, 0);
    for (std::size_t j = 0; j < residues.size(); ++j) {
      group_[j] = static_cast<std::uint32_t>(
          std::lower_bound(distinct.begin(), distinct.end(), residues[j]) - distinct.begin());
      ++first_[group_[j] + 1];
    }
    std::size_t largest = 0;
    for (std::size_t g = 0; g < distinct.size(); ++g) {
      largest = std::max(largest, first_[g + 1]);
      first_[g + 1] += first_[g];
    }
    std::pmr::vector<std::size_t> at(first_.begin(), first_.end() - 1, mr);
    for (std::size_t j = 0; j < residues.size(); ++j) order_[at[group_[j]]++] = j;
    diagonal_.assign(distinct.size(), 0);
    first_number_.assign(distinct.size() + 1, 0);
    distinct_ = std::move(distinct);
    largest_ = largest;
  }

  // The distinct residue counts, ascending, and the rank of sequence j's.
  std::span<const std::size_t> distinct() const noexcept { return distinct_; }
  std::uint32_t GroupOf(std::size_t j) const noexcept { return group_[j]; }
  // The identity count of pair number u; the number of the diagonal
  // record of sequence j's residue count (as a pair number).
  std::uint32_t Identity(std::uint32_t u) const noexcept { return identity_[u]; }
  std::uint32_t Diagonal(std::size_t j) const noexcept { return diagonal_[group_[j]]; }
  // The pair numbers given, and the records they stand for; the numbers
  // of the pairs whose smaller residue count has rank g are from
  // FirstNumber(g) to FirstNumber(g + 1).
  std::size_t numbers() const noexcept { return identity_.size(); }
  std::size_t records() const noexcept { return records_; }
  std::size_t FirstNumber(std::size_t g) const noexcept { return first_number_[g]; }
  // Lets go of the identity counts once they are no longer asked for.
  void ReleaseIdentities() noexcept {
    identity_ = std::pmr::vector<std::uint32_t>(identity_.get_allocator());
  }

  // Numbers the pairs of residue count rank g with those of rank g and
  // above: each identity count of the strict upper triangle `pairs` (row
  // a's pairs from rows[a]) becomes the pair's number (may throw
  // std::bad_alloc, when the numbers cannot grow).
  void NumberGroup(std::size_t g, std::uint32_t* pairs, const std::size_t* rows) {
    const std::size_t* xs = order_.data() + first_[g];
    const std::size_t kx = first_[g + 1] - first_[g];
    // A block of two counts has at most largest_^2 pairs.
    if (!slots_) {
      slots_.emplace(most_id_, Times(largest_, largest_), identity_.get_allocator().resource());
    }
    slots_->NextBlock();
    first_number_[g] = identity_.size();
    // (No pair has an identity count above the second largest residue
    // count.)
    diagonal_[g] = distinct_[g] <= most_id_ ? Number(static_cast<std::uint32_t>(distinct_[g]), 1)
                                            : New(static_cast<std::uint32_t>(distinct_[g]), 1);
    for (std::size_t i = 0; i < kx; ++i) {
      for (std::size_t j = i + 1; j < kx; ++j) NumberPair(xs[i], xs[j], pairs, rows, 1);
    }
    for (std::size_t h = g + 1; h < distinct_.size(); ++h) {
      slots_->NextBlock();
      const std::size_t end = first_[h + 1];
      for (std::size_t i = 0; i < kx; ++i) {
        for (std::size_t k = first_[h]; k < end; ++k) {
          if (k + kAhead < order_.size() && order_[k + kAhead] != xs[i]) {
            Prefetch(Cell(xs[i], order_[k + kAhead], pairs, rows));
          }
          NumberPair(xs[i], order_[k], pairs, rows, 2);
        }
      }
    }
    first_number_[g + 1] = identity_.size();
  }

 private:
  static constexpr std::size_t kAhead = 16;

  static std::uint32_t* Cell(std::size_t x, std::size_t y, std::uint32_t* pairs,
                             const std::size_t* rows) noexcept {
    const std::size_t a = std::min(x, y), b = std::max(x, y);
    return pairs + rows[a] + (b - a - 1);
  }
  // Numbers pair (x, y) of the block, whose number stands for `records`.
  void NumberPair(std::size_t x, std::size_t y, std::uint32_t* pairs, const std::size_t* rows,
                  std::size_t records) {
    std::uint32_t* cell = Cell(x, y, pairs, rows);
    *cell = Number(*cell, records);
  }
  std::uint32_t Number(std::uint32_t id, std::size_t records) {
    const std::uint32_t next = static_cast<std::uint32_t>(identity_.size());
    const std::uint32_t u = slots_->Of(id, next);
    return u == next ? New(id, records) : u;
  }
  std::uint32_t New(std::uint32_t id, std::size_t records) {
    if (identity_.size() >= UINT32_MAX) throw std::bad_alloc();
    identity_.push_back(id);
    records_ += records;
    return static_cast<std::uint32_t>(identity_.size() - 1);
  }

  std::pmr::vector<std::uint32_t> group_;       // by sequence: its residue count's rank
  std::pmr::vector<std::size_t> order_;         // the sequences by residue count
  std::pmr::vector<std::size_t> first_;         // by rank: its first in order_
  std::pmr::vector<std::size_t> distinct_{};    // residue counts, ascending
  std::pmr::vector<std::uint32_t> diagonal_;    // by rank
  std::pmr::vector<std::size_t> first_number_;  // by rank
  std::pmr::vector<std::uint32_t> identity_;    // by pair number
  std::size_t most_id_;                         // the largest identity count
  std::size_t largest_ = 0;                     // sequences of one count, at most
  std::optional<BlockSlots> slots_;
  std::size_t records_ = 0;
};

// The objects of the distinct records of one call, found by a key of each
// cell, and made as the cells ask for them. Where they take little room
// (no more slots than half the cells), every record has a slot of its own
// from the start, in a table for each countA's residue count, keyed by
// countB's residue count and the identity count (slot offset(countB) +
// identity count; an identity count is at most the smaller residue
// count): a row's records are then found in a table no larger than the
// rows of its count need, and the key of a cell is its identity count.
// Otherwise the pairs are numbered first (RecordNumbers), the key of a
// cell is its pair's number, and record 2u + (countA > countB) of pair u
// has the slot of that number. The fields are shared: one integer object
// per residue count, one double per fraction key and per ratio key. Each
// record is held by the cells that show it, not by this table.
class RecordObjects {
 public:
  // residues: every sequence's residue count; cells: the cells to come
  // (may throw std::bad_alloc).
  RecordObjects(std::span<const std::size_t> residues, std::size_t cells,
                std::pmr::memory_resource* mr)
      : residues_(residues),
        numbers_(residues, mr),
        counts_(numbers_.distinct().size(), nullptr, mr),
        ratio_row_(numbers_.distinct().size(), nullptr, mr),
        index_row_(numbers_.distinct().size(), 0, mr),
        first_(numbers_.distinct().size() + 1, 0, mr),
        objects_(mr),
        fraction_of_(mr),
        fractions_(TwoLargest(residues).second, cells, FractionValue{}, mr),
        ratios_(TwoLargest(residues).first, cells, RatioValue{}, mr),
        cells_(cells) {
    // first_[g]: the slots of ranks below g in a row of a larger count.
    const auto distinct = numbers_.distinct();
    std::size_t slots = 0;
    for (std::size_t g = 0; g < distinct.size(); ++g) {
      first_[g + 1] = Plus(first_[g], distinct[g] + 1);
    }
    for (std::size_t g = 0; g < distinct.size(); ++g) {
      slots = Plus(slots, Offset(g, distinct.size()));
    }
    direct_ = slots <= cells / 2;
    if (direct_) objects_.assign(slots, nullptr);
  }
  RecordObjects(const RecordObjects&) = delete;
  RecordObjects& operator=(const RecordObjects&) = delete;
  ~RecordObjects() {
    if (held_) {
      for (Tcl_Obj* obj : objects_) {
        if (obj != nullptr) Tcl_DecrRefCount(obj);
      }
    }
    for (Tcl_Obj* obj : counts_) {
      if (obj != nullptr) Tcl_DecrRefCount(obj);
    }
  }

  // Whether the keys of the cells are pair numbers, and the pairs are to
  // be numbered first (then call Numbered(), which may throw
  // std::bad_alloc).
  bool numbered() const noexcept { return !direct_; }
  RecordNumbers& numbers() noexcept { return numbers_; }
  void Numbered() {
    objects_.assign(Times(numbers_.numbers(), 2), nullptr);
    fraction_of_.assign(numbers_.numbers(), nullptr);
  }
  // Then, once the room for them is known to be there, makes the fraction
  // of every pair number, a residue count at a time (so that the keys
  // asked for are near each other).
  std::size_t FractionBytes() const noexcept { return Times(numbers_.numbers(), kObjectBytes); }
  void MakeFractions() noexcept {
    const auto distinct = numbers_.distinct();
    for (std::size_t g = 0; g < distinct.size(); ++g) {
      for (std::size_t u = numbers_.FirstNumber(g); u < numbers_.FirstNumber(g + 1); ++u) {
        const std::uint32_t identical = numbers_.Identity(static_cast<std::uint32_t>(u));
        fraction_of_[u] = fractions_.Get(distinct[g], identical);
      }
    }
    numbers_.ReleaseIdentities();
  }
  // The key of cell (a, a).
  std::uint32_t DiagonalKey(std::size_t a) const noexcept {
    return direct_ ? static_cast<std::uint32_t>(residues_[a]) : numbers_.Diagonal(a);
  }

  // Takes a reference to every record made, so that the records a result
  // that is not to be does not hold are let go with the table.
  void Hold() noexcept {
    for (Tcl_Obj* obj : objects_) {
      if (obj != nullptr) Tcl_IncrRefCount(obj);
    }
    held_ = true;
  }

  // Creates the count objects; call once all working storage is in place.
  void MakeCounts() noexcept {
    const auto distinct = numbers_.distinct();
    for (std::size_t g = 0; g < distinct.size(); ++g) {
      counts_[g] = Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(distinct[g]));
      Tcl_IncrRefCount(counts_[g]);
    }
  }

  // Whether the call can have few records, each shown by many cells (at
  // most one for each kFewRecords cells): made as the cells come, in one
  // pass; the order they are freed in then matters little.
  bool few() const noexcept {
    return Times(direct_ ? objects_.size() : numbers_.records(), kFewRecords) <= cells_;
  }

  // Puts the records of row a into out[0..n) (keys[b]: the key of cell
  // (a, b)), making those that are not made yet when `make`.
  void FillRow(std::size_t a, const std::uint32_t* keys, Tcl_Obj** out, bool make) noexcept {
    constexpr std::size_t kAhead = 32;
    const std::size_t n = residues_.size();
    StartRow(a, make);
    for (std::size_t b = 0; b < n; ++b) {
      if (b + kAhead < n) Prefetch(&Slot(b + kAhead, keys[b + kAhead]));
      Tcl_Obj*& slot = Slot(b, keys[b]);
      if (make && slot == nullptr) slot = NewRecord(a, b, keys[b]);
      out[b] = slot;
    }
  }

  // Makes the records of row a (keys[b]: the key of cell (a, b)) that are
  // not made yet, from the last cell to the first. The memory each cell
  // will need is asked for well ahead: its slot, then (for a record not
  // made yet, when the keys are pair numbers) its fraction, then the
  // fields themselves.
  void MakeRow(std::size_t a, const std::uint32_t* keys) noexcept {
    constexpr std::size_t kSlots = 32, kFields = 16, kObjects = 8;
    const std::size_t n = residues_.size(), ra = residues_[a];
    StartRow(a, true);
    for (std::size_t b = n; b-- > 0;) {
      if (b >= kSlots) {
        const std::size_t c = b - kSlots;
        Prefetch(&Slot(c, keys[c]));
        if (direct_) fractions_.Expect(std::min(ra, residues_[c]), keys[c]);
      }
      if (b >= kFields) {
        const std::size_t c = b - kFields;
        if (direct_) {
          fractions_.ExpectObject(std::min(ra, residues_[c]), keys[c]);
        } else if (Slot(c, keys[c]) == nullptr) {
          Prefetch(&fraction_of_[keys[c]]);
        }
        Prefetch(ratio_row_[numbers_.GroupOf(c)]);
      }
      if (!direct_ && b >= kObjects) {
        const std::size_t c = b - kObjects;
        if (Slot(c, keys[c]) == nullptr) Prefetch(fraction_of_[keys[c]]);
      }
      Tcl_Obj*& slot = Slot(b, keys[b]);
      if (slot == nullptr) slot = NewRecord(a, b, keys[b]);
    }
  }

 private:
  static constexpr std::size_t kFewRecords = 8;

  // The slot offset of countB's rank h in the table of countA's rank g
  // (with h = the number of ranks: the size of that table).
  std::size_t Offset(std::size_t g, std::size_t h) const noexcept {
    return h <= g ? first_[h] : Plus(first_[g], Times(h - g, numbers_.distinct()[g] + 1));
  }
  // Sets the slots of row a's keys (and, to make records, its ratios), by
  // countB's rank.
  void StartRow(std::size_t a, bool make) noexcept {
    const auto distinct = numbers_.distinct();
    const std::uint32_t ga = numbers_.GroupOf(a);
    const std::size_t ra = residues_[a];
    std::size_t table = 0;
    for (std::size_t g = 0; direct_ && g < ga; ++g) table += Offset(g, distinct.size());
    for (std::size_t g = 0; g < distinct.size(); ++g) {
      index_row_[g] = direct_ ? table + Offset(ga, g) : (ga > g ? 1 : 0);
      if (make) ratio_row_[g] = ratios_.Get(std::max(ra, distinct[g]), std::min(ra, distinct[g]));
    }
  }
  Tcl_Obj*& Slot(std::size_t b, std::uint32_t key) noexcept {
    return objects_[index_row_[numbers_.GroupOf(b)] + (direct_ ? key : 2 * std::size_t{key})];
  }
  // A new record for cell (a, b) of key `key`, once StartRow has been
  // called for row a.
  Tcl_Obj* NewRecord(std::size_t a, std::size_t b, std::uint32_t key) noexcept {
    const std::uint32_t ga = numbers_.GroupOf(a), gb = numbers_.GroupOf(b);
    Tcl_Obj* fraction =
        direct_ ? fractions_.Get(std::min(residues_[a], residues_[b]), key) : fraction_of_[key];
    Tcl_Obj* fields[4] = {fraction, counts_[ga], counts_[gb], ratio_row_[gb]};
    return Tcl_NewListObj(4, fields);
  }

  std::span<const std::size_t> residues_;
  RecordNumbers numbers_;
  std::pmr::vector<Tcl_Obj*> counts_;        // by residue count
  std::pmr::vector<Tcl_Obj*> ratio_row_;     // the ratios of a row, by countB's
  std::pmr::vector<std::size_t> index_row_;  // the slots of a row's keys, by countB's
  std::pmr::vector<std::size_t> first_;      // by rank (see Offset)
  std::pmr::vector<Tcl_Obj*> objects_;       // the records' slots
  std::pmr::vector<Tcl_Obj*> fraction_of_;   // by pair number
  CountObjects<FractionValue> fractions_;
  CountObjects<RatioValue> ratios_;
  std::size_t cells_;
  bool direct_ = false;
  bool held_ = false;
};

// The record table, row by row. A record left of the diagonal needs the
// identity count of a pair handed over in an earlier block, so the
// identity counts are kept, as the strict upper triangle of 32-bit counts
// (half the engine's own cells), as they arrive; the rows are built once
// all are in. Then each identity count becomes, in place, its pair's
// number (RecordNumbers), and the rows are built from the numbers. Tcl
// lets go of a result's cells in order, and of a shared record at the last
// cell that shows it; so that the objects it frees go back to its
// allocator in the reverse of the order they were made (and the next call
// gets them back in order, not scattered), the records are made first in
// a pass over the cells from the last to the first. A second pass, from
// the first, puts them into the list.
class RecordRows final : public ResultRows {
 public:
  RecordRows(Tcl_Interp* interp, std::size_t n, std::span<const std::size_t> residues,
             std::pmr::memory_resource* mr)
      : ResultRows(interp, n, mr), residues_(residues), pairs_(mr), rows_(mr), us_(mr), mr_(mr) {}

 private:
  void Prepare(std::size_t& cell_bytes, std::size_t& fixed_bytes) override {
    const std::size_t n = this->n();
    pairs_.resize(Times(n, n - 1) / 2);
    AdviseLargePages(pairs_.data(), pairs_.size() * sizeof(std::uint32_t));
    rows_.resize(n);
    for (std::size_t a = 0; a < n; ++a) rows_[a] = Row(a);
    us_.resize(chunk_rows() * n);
    records_.emplace(residues_, Times(n, n), mr_);
    // At most a new record of four fields, two of them new doubles, and
    // the slots that keep the new doubles (under their keys and their
    // fractions in lowest terms); and an integer for each sequence.
    cell_bytes = 3 * kObjectBytes + SmallBlockBytes(ListBlockBytes(4)) + 64;
    fixed_bytes = Times(n, kObjectBytes);
  }
  void MakeFixed() noexcept override { records_->MakeCounts(); }

  // The pairs (a, a+1) .. (a, n-1) start at Row(a).
  std::size_t Row(std::size_t a) const noexcept { return TriangleRow(this->n(), a); }

  bool Rows(const PairRowBlock& block) noexcept override {
    const std::size_t n = this->n();
    for (std::size_t a = block.first; a < block.last; ++a) {
      const PairCounts* counts = block.row(a);
      std::uint32_t* to = pairs_.data() + Row(a);
      for (std::size_t b = a + 1; b < n; ++b) to[b - a - 1] = counts[b - a - 1].identical;
    }
    return true;
  }

  // us_[(a - a0) * n + b]: the pair number of cell (a, b), a0 <= a < a1
  // (the diagonal record's on the diagonal). Left of the chunk column by
  // column: the pairs (b, a0..a1-1) lie side by side in row b.
  void Gather(std::size_t a0, std::size_t a1) noexcept {
    const std::size_t n = this->n();
    constexpr std::size_t kAhead = 16;
    std::uint32_t* us = us_.data();
    for (std::size_t b = 0; b < a0; ++b) {
      if (b + kAhead < a0) {
        // Pairs (b', a0) and (b', a1 - 1) of row b' = b + kAhead.
        const std::uint32_t* ahead = pairs_.data() + Row(b + kAhead);
        Prefetch(ahead + (a0 - (b + kAhead) - 1));
        Prefetch(ahead + (a1 - (b + kAhead) - 2));
      }
      const std::uint32_t* from = pairs_.data() + Row(b);
      for (std::size_t a = a0; a < a1; ++a) us[(a - a0) * n + b] = from[a - b - 1];
    }
    for (std::size_t a = a0; a < a1; ++a) {
      std::uint32_t* row = us + (a - a0) * n;
      for (std::size_t b = a0; b < a; ++b) row[b] = pairs_[Row(b) + (a - b - 1)];
      row[a] = records_->DiagonalKey(a);
      if (a + 1 < n) {
        const std::uint32_t* from = pairs_.data() + Row(a);
        for (std::size_t b = a + 1; b < n; ++b) row[b] = from[b - a - 1];
      }
    }
  }

  bool Complete() noexcept override {
    if (Number() &&
        (records_->few() ? AppendRecords(true) : MakeRecords() && AppendRecords(false))) {
      return true;
    }
    records_->Hold();
    return false;
  }

  // Numbers every pair, a residue count at a time, and takes the room for
  // the records.
  bool Number() noexcept {
    if (!records_->numbered()) return true;
    RecordNumbers& numbers = records_->numbers();
    try {
      for (std::size_t g = 0; g < numbers.distinct().size(); ++g) {
        if (!KeepGoing()) return false;
        numbers.NumberGroup(g, pairs_.data(), rows_.data());
      }
      records_->Numbered();
    } catch (const std::bad_alloc&) {
      return OutOfMemory();
    }
    if (!Room(records_->FractionBytes())) return false;
    records_->MakeFractions();
    return true;
  }

  // Makes every record, chunk by chunk from the last.
  bool MakeRecords() noexcept {
    const std::size_t n = this->n(), step = chunk_rows();
    for (std::size_t c = (n + step - 1) / step; c-- > 0;) {
      if (!KeepGoing() || !Room()) return false;
      const std::size_t a0 = c * step, a1 = std::min(n, (c + 1) * step);
      Gather(a0, a1);
      for (std::size_t a = a1; a-- > a0;) records_->MakeRow(a, us_.data() + (a - a0) * n);
    }
    return true;
  }

  // Appends the records to the list, chunk by chunk from the first,
  // making them as they come when `make`.
  bool AppendRecords(bool make) noexcept {
    const std::size_t n = this->n(), step = chunk_rows();
    for (std::size_t a0 = 0; a0 < n; a0 += step) {
      const std::size_t a1 = std::min(n, a0 + step);
      if (!KeepGoing() || (make && !Room())) return false;
      Gather(a0, a1);
      for (std::size_t a = a0; a < a1; ++a) {
        records_->FillRow(a, us_.data() + (a - a0) * n, chunk() + (a - a0) * n, make);
      }
      // (The records stay in the table, which lets go of them.)
      if (!AppendChunk((a1 - a0) * n, false)) return false;
    }
    return true;
  }

  std::span<const std::size_t> residues_;
  std::pmr::vector<std::uint32_t> pairs_;  // identity counts, then pair numbers
  std::pmr::vector<std::size_t> rows_;     // Row(a), by a
  std::pmr::vector<std::uint32_t> us_;     // a chunk's pair numbers
  std::pmr::memory_resource* mr_;
  std::optional<RecordObjects> records_;
};

}  // namespace

ResultStatus SetRecordResult(Tcl_Interp* interp, const AlignmentView& view,
                             std::pmr::memory_resource* mr) {
  std::pmr::vector<std::size_t> residues(view.n, mr);
  RecordRows rows(interp, view.n, residues, mr);
  return rows.Finish(CountPairs(view, {}, residues, rows, mr));
}

}  // namespace tclvimbrae
