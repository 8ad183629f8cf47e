// The record table of Ccode_Pairwise: for every ordered pair, the list
// {fraction countA countB ratio}, the records of equal counts shared, made
// in the order that lets Tcl free them in the reverse of it (results.cpp
// tells how the builders go about objects, the list, memory and
// cancellation).
#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "core/alignment.h"
#include "tcl/memory.h"
#include "tcl/result_rows.h"
#include "tcl/results.h"

namespace tclvimbrae {
namespace {

using results::CountObjects;
using results::Mix;
using results::Prefetch;
using results::ResultRows;
using results::TwoLargest;

// --- The record table -------------------------------------------------------

// The value of a record's identity fraction, keyed (shorter residue count,
// identical), and of its length ratio, keyed (longer, shorter).
struct FractionValue {
  double operator()(std::size_t shorter, std::size_t identical) const noexcept {
    return IdentityFraction(static_cast<std::uint32_t>(identical), shorter, shorter);
  }
};
struct RatioValue {
  double operator()(std::size_t longer, std::size_t shorter) const noexcept {
    return LengthRatio(shorter, longer);
  }
};

// Objects by a 64-bit key, exact: an open-addressing table, at most half
// full, that doubles as it fills (std::bad_alloc propagates from a growth).
// It holds no reference.
class ExactTable {
 public:
  explicit ExactTable(std::pmr::memory_resource* mr) : slots_(mr) {}

  // The slot of key: its object, or where the object of a new key goes
  // (the table takes it when the slot is then set: call Taken()).
  Tcl_Obj** Slot(std::uint64_t key) {
    if (room_ == 0) Grow();
    for (std::size_t i = Mix(key) & mask_;; i = (i + 1) & mask_) {
      Entry& e = slots_[i];
      if (e.obj == nullptr) {
        e.key = key;
        return &e.obj;
      }
      if (e.key == key) return &e.obj;
    }
  }
  void Taken() noexcept { --room_; }

  // The object put in under key, which the table holds.
  Tcl_Obj* Find(std::uint64_t key) const noexcept {
    for (std::size_t i = Mix(key) & mask_;; i = (i + 1) & mask_) {
      const Entry& e = slots_[i];
      if (e.key == key && e.obj != nullptr) return e.obj;
    }
  }
  // Asks for the slots where key would be.
  void Expect(std::uint64_t key) const noexcept {
    if (!slots_.empty()) Prefetch(&slots_[Mix(key) & mask_]);
  }

  template <typename Visit>
  void ForEach(Visit visit) const noexcept {
    for (const Entry& e : slots_) {
      if (e.obj != nullptr) visit(e.obj);
    }
  }

 private:
  struct Entry {
    std::uint64_t key = 0;
    Tcl_Obj* obj = nullptr;
  };
  void Grow() {
    std::pmr::vector<Entry> old(slots_.empty() ? 16 : slots_.size() * 2, Entry{},
                                slots_.get_allocator());
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    room_ = slots_.size() / 2;
    for (const Entry& e : old) {
      if (e.obj == nullptr) continue;
      std::size_t i = Mix(e.key) & mask_;
      while (slots_[i].obj != nullptr) i = (i + 1) & mask_;
      slots_[i] = e;
      --room_;
    }
  }

  std::pmr::vector<Entry> slots_;
  std::size_t mask_ = 0;
  std::size_t room_ = 0;
};

// The records whose countA is one residue count, by countB's residue count
// (its rank h among the call's residue counts) and the identity count: in
// slots of their own, offset(h) + identity count, where those take little
// room beside the cells that look them up; hashed otherwise. (An identity
// count is at most the smaller residue count.) It holds no reference.
class GroupTable {
 public:
  explicit GroupTable(std::pmr::memory_resource* mr) : direct_(mr), offset_(mr), hash_(mr) {}

  // Gives the table its slots of their own when all the pairs of this
  // count (`count`) with each of `distinct` take no more than `most`
  // (may throw std::bad_alloc).
  // Returns how many keys the table can have at most, `most` when more.
  std::size_t Direct(std::span<const std::size_t> distinct, std::size_t count,
                     std::size_t most) {
    std::size_t slots = 0;
    for (const std::size_t d : distinct) slots = Plus(slots, std::min(d, count) + 1);
    if (slots > most) return most;
    offset_.resize(distinct.size());
    slots = 0;
    for (std::size_t h = 0; h < distinct.size(); ++h) {
      offset_[h] = slots;
      slots += std::min(distinct[h], count) + 1;
    }
    direct_.assign(slots, nullptr);
    return slots;
  }

  // The slot of a key: its record, or where a new one goes (call Taken()
  // once it is set). May throw std::bad_alloc (a hashed table's growth).
  Tcl_Obj** Slot(std::uint32_t h, std::uint32_t identical) {
    if (!direct_.empty()) return &direct_[offset_[h] + identical];
    return hash_.Slot(Key(h, identical));
  }
  void Taken() noexcept {
    if (direct_.empty()) hash_.Taken();
  }
  // The record of a key, made already.
  Tcl_Obj* Find(std::uint32_t h, std::uint32_t identical) const noexcept {
    if (!direct_.empty()) return direct_[offset_[h] + identical];
    return hash_.Find(Key(h, identical));
  }
  void Expect(std::uint32_t h, std::uint32_t identical) const noexcept {
    if (!direct_.empty()) {
      Prefetch(&direct_[offset_[h] + identical]);
    } else {
      hash_.Expect(Key(h, identical));
    }
  }
  template <typename Visit>
  void ForEach(Visit visit) const noexcept {
    for (Tcl_Obj* obj : direct_) {
      if (obj != nullptr) visit(obj);
    }
    hash_.ForEach(visit);
  }

 private:
  static std::uint64_t Key(std::uint32_t h, std::uint32_t identical) noexcept {
    return (static_cast<std::uint64_t>(h) << 32) | identical;
  }
  std::pmr::vector<Tcl_Obj*> direct_;
  std::pmr::vector<std::size_t> offset_;  // by h
  ExactTable hash_;
};

// The distinct records {fraction countA countB ratio} of one call, exactly:
// a record stands for every cell of its identity count and two residue
// counts. The records whose countA is one residue count are kept in a
// table of their own, keyed by countB and the identity count, so that the
// records of a row are found in a table no larger than the rows of that
// count need (which stays in cache while the row is built). The fields
// are shared: one integer object per residue count, one double per
// fraction key and per ratio key. Each record is held by the cells that
// show it, not by this table.
class RecordObjects {
 public:
  // residues: every sequence's residue count; cells: the cells to come.
  RecordObjects(std::span<const std::size_t> residues, std::size_t cells,
                std::pmr::memory_resource* mr)
      : residues_(residues),
        group_(residues.size(), 0, mr),
        counts_(mr),
        ratio_row_(mr),
        tables_(mr),
        fractions_(TwoLargest(residues).second, cells, FractionValue{}, mr),
        ratios_(TwoLargest(residues).first, cells, RatioValue{}, mr) {
    std::pmr::vector<std::size_t> distinct(residues.begin(), residues.end(), mr);
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (std::size_t j = 0; j < residues.size(); ++j) {
      group_[j] = static_cast<std::uint32_t>(
          std::lower_bound(distinct.begin(), distinct.end(), residues[j]) - distinct.begin());
    }
    counts_.assign(distinct.size(), nullptr);
    ratio_row_.assign(distinct.size(), nullptr);
    tables_.reserve(distinct.size());
    std::pmr::vector<std::size_t> rows(distinct.size(), 0, mr);
    for (const std::uint32_t g : group_) ++rows[g];
    std::size_t most = 0;  // records, at most
    for (std::size_t g = 0; g < distinct.size(); ++g) {
      // Slots of their own when they are no more than half the cells of
      // the rows that use them.
      tables_.emplace_back(mr);
      const std::size_t row_cells = Times(rows[g], residues.size());
      most = Plus(most, std::min(row_cells, tables_.back().Direct(distinct, distinct[g], row_cells / 2)));
    }
    few_ = Times(most, kFewRecords) <= cells;
    distinct_ = std::move(distinct);
  }
  RecordObjects(const RecordObjects&) = delete;
  RecordObjects& operator=(const RecordObjects&) = delete;
  ~RecordObjects() {
    if (held_) {
      for (const GroupTable& table : tables_) {
        table.ForEach([](Tcl_Obj* obj) { Tcl_DecrRefCount(obj); });
      }
    }
    for (Tcl_Obj* obj : counts_) {
      if (obj != nullptr) Tcl_DecrRefCount(obj);
    }
  }

  // Takes a reference to every record made, so that the records a result
  // that is not to be does not hold are let go with the table.
  void Hold() noexcept {
    for (const GroupTable& table : tables_) {
      table.ForEach([](Tcl_Obj* obj) { Tcl_IncrRefCount(obj); });
    }
    held_ = true;
  }

  // Creates the count objects; call once all working storage is in place.
  void MakeCounts() noexcept {
    for (std::size_t g = 0; g < distinct_.size(); ++g) {
      counts_[g] = Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(distinct_[g]));
      Tcl_IncrRefCount(counts_[g]);
    }
  }

  // The table of row a's records, and the rank of sequence b's residue
  // count, which keys the record of cell (a, b) there with its identity
  // count.
  GroupTable& TableOf(std::size_t a) noexcept { return tables_[group_[a]]; }
  std::uint32_t GroupOf(std::size_t b) const noexcept { return group_[b]; }

  // Whether the call can have few records, each shown by many cells (at
  // most one for each kFewRecords cells): made as the cells come, in one
  // pass; the order they are freed in then matters little.
  bool few() const noexcept { return few_; }

  // Puts the records of row a into out[0..n) (ids[b]: the identity count
  // of cell (a, b)), making those that are not made yet (may throw
  // std::bad_alloc from a table's growth, before an object is made).
  void FillRow(std::size_t a, const std::uint32_t* ids, Tcl_Obj** out) {
    constexpr std::size_t kAhead = 128;
    const std::size_t n = residues_.size(), ra = residues_[a];
    GroupTable& table = TableOf(a);
    RatioRow(ra);
    for (std::size_t b = 0; b < n; ++b) {
      if (b + kAhead < n) table.Expect(group_[b + kAhead], ids[b + kAhead]);
      Tcl_Obj** slot = table.Slot(group_[b], ids[b]);
      if (*slot == nullptr) {
        *slot = NewRecord(a, b, ids[b]);
        table.Taken();
      }
      out[b] = *slot;
    }
  }

  // Makes the records of row a (ids[b]: the identity count of cell (a,
  // b)) that are not made yet, from the last cell to the first (may throw
  // std::bad_alloc from a table's growth, before an object is made). The
  // memory each cell will need is asked for well ahead: its table slot,
  // then its fraction's slot, then the fields themselves.
  void MakeRow(std::size_t a, const std::uint32_t* ids) {
    constexpr std::size_t kSlots = 32, kObjects = 16;
    const std::size_t n = residues_.size(), ra = residues_[a];
    GroupTable& table = TableOf(a);
    RatioRow(ra);
    for (std::size_t b = n; b-- > 0;) {
      if (b >= kSlots) {
        const std::size_t c = b - kSlots;
        table.Expect(group_[c], ids[c]);
        fractions_.Expect(std::min(ra, residues_[c]), ids[c]);
      }
      if (b >= kObjects) {
        const std::size_t c = b - kObjects;
        fractions_.ExpectObject(std::min(ra, residues_[c]), ids[c]);
        Prefetch(ratio_row_[group_[c]]);
      }
      Tcl_Obj** slot = table.Slot(group_[b], ids[b]);
      if (*slot != nullptr) continue;
      *slot = NewRecord(a, b, ids[b]);
      table.Taken();
    }
  }

 private:
  static constexpr std::size_t kFewRecords = 8;

  // The ratio objects of a row of residue count ra, by countB's rank.
  void RatioRow(std::size_t ra) noexcept {
    for (std::size_t g = 0; g < distinct_.size(); ++g) {
      ratio_row_[g] = ratios_.Get(std::max(ra, distinct_[g]), std::min(ra, distinct_[g]));
    }
  }
  // A new record for cell (a, b), once RatioRow has been called for row a.
  Tcl_Obj* NewRecord(std::size_t a, std::size_t b, std::uint32_t identical) noexcept {
    Tcl_Obj* fields[4] = {fractions_.Get(std::min(residues_[a], residues_[b]), identical),
                          counts_[group_[a]], counts_[group_[b]], ratio_row_[group_[b]]};
    return Tcl_NewListObj(4, fields);
  }

  std::span<const std::size_t> residues_;
  std::pmr::vector<std::uint32_t> group_;  // by sequence: its residue count's
  std::pmr::vector<std::size_t> distinct_{};  // residue counts, ascending
  std::pmr::vector<Tcl_Obj*> counts_;       // by residue count
  std::pmr::vector<Tcl_Obj*> ratio_row_;    // the ratios of a row, by countB's
  std::pmr::vector<GroupTable> tables_;     // by countA's residue count
  CountObjects<FractionValue> fractions_;
  CountObjects<RatioValue> ratios_;
  bool few_ = false;
  bool held_ = false;
};

// The record table, row by row. A record left of the diagonal needs the
// identity count of a pair handed over in an earlier block, so the
// identity counts are kept, as the strict upper triangle of 32-bit counts
// (half the engine's own cells), as they arrive; the rows are built once
// all are in. Tcl lets go of a result's cells in order, and of a shared
// record at the last cell that shows it; so that the objects it frees go
// back to its allocator in the reverse of the order they were made (and
// the next call gets them back in order, not scattered), the records are
// made first in a pass over the cells from the last to the first. A
// second pass, from the first, puts them into the list.
class RecordRows final : public ResultRows {
 public:
  RecordRows(Tcl_Interp* interp, std::size_t n, std::span<const std::size_t> residues,
             std::pmr::memory_resource* mr)
      : ResultRows(interp, n, mr), residues_(residues), identical_(mr), ids_(mr), mr_(mr) {}

 private:
  void Prepare(std::size_t& cell_bytes, std::size_t& fixed_bytes) override {
    const std::size_t n = this->n();
    identical_.resize(Times(n, n - 1) / 2);
    AdviseLargePages(identical_.data(), identical_.size() * sizeof(std::uint32_t));
    ids_.resize(chunk_rows() * n);
    records_.emplace(residues_, Times(n, n), mr_);
    // At most a new record of four fields, two of them new doubles, and
    // a table entry for each cell; and an integer for each sequence.
    cell_bytes = 3 * kObjectBytes + SmallBlockBytes(ListBlockBytes(4)) + 32;
    fixed_bytes = Times(n, kObjectBytes);
  }
  void MakeFixed() noexcept override { records_->MakeCounts(); }

  // The pairs (a, a+1) .. (a, n-1) start at Row(a).
  std::size_t Row(std::size_t a) const noexcept { return TriangleRow(this->n(), a); }

  bool Rows(const PairRowBlock& block) noexcept override {
    const std::size_t n = this->n();
    for (std::size_t a = block.first; a < block.last; ++a) {
      const PairCounts* counts = block.row(a);
      std::uint32_t* to = identical_.data() + Row(a);
      for (std::size_t b = a + 1; b < n; ++b) to[b - a - 1] = counts[b - a - 1].identical;
    }
    return true;
  }

  // ids_[(a - a0) * n + b]: the identity count of cell (a, b), a0 <= a < a1
  // (the residue count on the diagonal). Left of the chunk column by
  // column: the pairs (b, a0..a1-1) lie side by side in row b.
  void Gather(std::size_t a0, std::size_t a1) noexcept {
    const std::size_t n = this->n();
    constexpr std::size_t kAhead = 16;
    std::uint32_t* ids = ids_.data();
    for (std::size_t b = 0; b < a0; ++b) {
      if (b + kAhead < a0) {
        // Pairs (b', a0) and (b', a1 - 1) of row b' = b + kAhead.
        const std::uint32_t* ahead = identical_.data() + Row(b + kAhead);
        Prefetch(ahead + (a0 - (b + kAhead) - 1));
        Prefetch(ahead + (a1 - (b + kAhead) - 2));
      }
      const std::uint32_t* from = identical_.data() + Row(b);
      for (std::size_t a = a0; a < a1; ++a) ids[(a - a0) * n + b] = from[a - b - 1];
    }
    for (std::size_t a = a0; a < a1; ++a) {
      std::uint32_t* row = ids + (a - a0) * n;
      for (std::size_t b = a0; b < a; ++b) row[b] = identical_[Row(b) + (a - b - 1)];
      row[a] = static_cast<std::uint32_t>(residues_[a]);
      if (a + 1 < n) {
        const std::uint32_t* from = identical_.data() + Row(a);
        for (std::size_t b = a + 1; b < n; ++b) row[b] = from[b - a - 1];
      }
    }
  }

  bool Complete() noexcept override {
    if (records_->few() ? AppendRecords(true) : MakeRecords() && AppendRecords(false)) {
      return true;
    }
    records_->Hold();
    return false;
  }

  // Makes every record, chunk by chunk from the last.
  bool MakeRecords() noexcept {
    const std::size_t n = this->n(), step = chunk_rows();
    try {
      for (std::size_t c = (n + step - 1) / step; c-- > 0;) {
        if (!KeepGoing() || !Room()) return false;
        MakeChunk(c * step, std::min(n, (c + 1) * step));
      }
    } catch (const std::bad_alloc&) {
      return OutOfMemory();
    }
    return true;
  }

  // Appends the records to the list, chunk by chunk from the first,
  // making them as they come when `make`.
  bool AppendRecords(bool make) noexcept {
    const std::size_t n = this->n(), step = chunk_rows();
    for (std::size_t a0 = 0; a0 < n; a0 += step) {
      const std::size_t a1 = std::min(n, a0 + step);
      if (!KeepGoing()) return false;
      if (!make) {
        PutChunk(a0, a1);
      } else if (!Room() || !FillChunk(a0, a1)) {
        return false;
      }
      // (The records stay in the tables, which let go of them.)
      if (!AppendChunk((a1 - a0) * n, false)) return false;
    }
    return true;
  }

  // Makes the records of rows a0..a1-1 that no later cell has made, from
  // the chunk's last cell to its first.
  void MakeChunk(std::size_t a0, std::size_t a1) {
    const std::size_t n = this->n();
    Gather(a0, a1);
    for (std::size_t a = a1; a-- > a0;) records_->MakeRow(a, ids_.data() + (a - a0) * n);
  }

  // Fills the chunk buffer with the records of rows a0..a1-1, making
  // them as they come; false when there was no memory for a table.
  bool FillChunk(std::size_t a0, std::size_t a1) noexcept {
    const std::size_t n = this->n();
    Gather(a0, a1);
    try {
      for (std::size_t a = a0; a < a1; ++a) {
        records_->FillRow(a, ids_.data() + (a - a0) * n, chunk() + (a - a0) * n);
      }
    } catch (const std::bad_alloc&) {
      return OutOfMemory();
    }
    return true;
  }

  // Fills the chunk buffer with the records of rows a0..a1-1.
  void PutChunk(std::size_t a0, std::size_t a1) noexcept {
    constexpr std::size_t kAhead = 32;
    const std::size_t n = this->n();
    Gather(a0, a1);
    Tcl_Obj** out = chunk();
    for (std::size_t a = a0; a < a1; ++a) {
      const std::uint32_t* row = ids_.data() + (a - a0) * n;
      const GroupTable& table = records_->TableOf(a);
      for (std::size_t b = 0; b < n; ++b) {
        if (b + kAhead < n) table.Expect(records_->GroupOf(b + kAhead), row[b + kAhead]);
        out[(a - a0) * n + b] = table.Find(records_->GroupOf(b), row[b]);
      }
    }
  }

  std::span<const std::size_t> residues_;
  std::pmr::vector<std::uint32_t> identical_;
  std::pmr::vector<std::uint32_t> ids_;  // a chunk's identity counts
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
