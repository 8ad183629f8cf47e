// The flat matrices: the N x N list of doubles of Ccode_Pairwise2,
// Ccode_DoBootstrap, ::tclvimbrae::distances and ::tclvimbrae::replicate,
// built from the counts of every pair a block of rows at a time
// (result_blocks.h), the objects of equal values shared (keyed_objects.h).
//
// Cell (a, b) left of the diagonal is the object of cell (b, a), read back
// from the rows already in the list, so only the upper triangle is ever
// looked up.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/bootstrap/column_draws.h"
#include "core/counting/alignment.h"
#include "core/distances/pair_values.h"
#include "tcl/cache_hints.h"
#include "tcl/keyed_objects.h"
#include "tcl/memory.h"
#include "tcl/result_blocks.h"
#include "tcl/results.h"

namespace tclvimbrae {
namespace {

using results::CountObjects;
using results::Prefetch;
using results::PrefetchToL2;
using results::PrefetchToWrite;
using results::ResultRows;
using results::TwoLargest;

// --- Flat matrices ----------------------------------------------------------

// The value of a percent-identity cell, keyed (aligned, identical). (No
// value is capped: different fractions are not looked up by value.)
struct PercentValue {
  static constexpr bool kFractionsMeet = false;
  double operator()(std::size_t aligned, std::size_t identical) const noexcept {
    return PercentIdentity(
        {static_cast<std::uint32_t>(identical), static_cast<std::uint32_t>(aligned)});
  }
};
// The value of a bootstrap distance cell, keyed (shorter residue count,
// identical).
struct DistanceValue {
  static constexpr bool kFractionsMeet = false;
  double operator()(std::size_t shorter, std::size_t identical) const noexcept {
    return ReplicateDistance(static_cast<std::uint32_t>(identical), shorter, shorter);
  }
};

// The flattened matrix whose diagonal cells hold `diagonal` and whose cells
// (a, b) and (b, a) hold the value keyed by Key()(counts of (a, b), a, b).
template <typename Key, typename Value>
class FlatRows final : public ResultRows {
 public:
  FlatRows(Tcl_Interp* interp, std::size_t n, double diagonal,
           std::span<const std::size_t> residues, std::pmr::memory_resource* mr)
      : ResultRows(interp, n, mr, ChunkCells(n)),
        diagonal_(diagonal),
        residues_(residues),
        mr_(mr),
        slots_(mr),
        later_(mr) {}
  ~FlatRows() {
    if (diag_ != nullptr) Tcl_DecrRefCount(diag_);
  }

 private:
  // Chunks of about 16384 cells (128 KiB of pointers, which stay in the
  // processor's caches until Tcl takes them in), but of at least 8 rows:
  // the cells left of the chunk are read from the rows above a few
  // adjacent cells at a time, and a chunk of fewer rows reads a cache line
  // for fewer of them (at 20000 sequences, chunks of 6 rows took the
  // mirror a tenth longer than chunks of 8).
  static constexpr std::size_t kFlatChunkCells = std::size_t{1} << 14;
  static constexpr std::size_t kMirrorRows = 8;
  // Direct slots whose objects would take at most this many bytes hold
  // numbers, looked up in one pass without asking for them ahead (side by
  // side, a third less time for tables of 256 KiB to 4 MiB of objects; a
  // third more for one of 16 MiB).
  static constexpr std::size_t kNearBytes = std::size_t{4} << 20;
  static std::size_t ChunkCells(std::size_t n) noexcept {
    return std::max(kFlatChunkCells, Times(n, kMirrorRows));
  }

  void Prepare(std::size_t& cell_bytes, std::size_t& fixed_bytes) override {
    // A key's major is at most the second largest residue count (aligned
    // positions and the shorter count are both bounded by it).
    const std::size_t cells = Times(n(), n() - 1) / 2;
    values_.emplace(TwoLargest(residues_).second, cells, Value{}, mr_, kNearBytes);
    slots_.resize(values_->Numbering() ? 0 : n());
    later_.resize(n());
    // At most one new double for each cell (a table may be full), and the
    // slots of its key, of its fraction in lowest terms and (where
    // fractions meet) of its value in the tables.
    cell_bytes = kObjectBytes + (Value::kFractionsMeet ? 96 : 64);
    fixed_bytes = kObjectBytes;
  }
  void MakeFixed() noexcept override {
    diag_ = Tcl_NewDoubleObj(diagonal_);
    Tcl_IncrRefCount(diag_);
  }

  void Fill(const PairRowBlock& block, std::size_t a0, std::size_t a1, Tcl_Obj** out,
            Tcl_Obj* const* done) noexcept override {
    const std::size_t n = this->n();
    Mirror(a0, a1, out, done);
    for (std::size_t a = a0; a < a1; ++a) {
      Tcl_Obj** row = out + (a - a0) * n;
      for (std::size_t b = a0; b < a; ++b) row[b] = out[(b - a0) * n + a];
      row[a] = diag_;
      UpperRow(block.row(a), a, row);
    }
  }

  // Cells (a, b), b < a0, of rows a0..a1-1: the objects of cells (b, a),
  // read back from the rows already in the list. Rows lie n cells apart,
  // so each is fetched kAhead rows early (both ends of the chunk's
  // columns, which may lie on two cache lines), into the second-level
  // cache: more lines can be on their way there than to the first.
  void Mirror(std::size_t a0, std::size_t a1, Tcl_Obj** out, Tcl_Obj* const* done) noexcept {
    constexpr std::size_t kAhead = 48;
    const std::size_t n = this->n();
    for (std::size_t b = 0; b < a0; ++b) {
      if (b + kAhead < a0) {
        PrefetchToL2(done + (b + kAhead) * n + a0);
        PrefetchToL2(done + (b + kAhead) * n + a1 - 1);
      }
      Tcl_Obj* const* from = done + b * n;
      for (std::size_t a = a0; a < a1; ++a) out[(a - a0) * n + b] = from[a];
    }
  }

  // Cells (a, b), b > a, of row a: the objects in the direct slots of the
  // cells' keys, then the cells whose key has none yet (a key made or
  // hashed), their tables' slots asked for first.
  void UpperRow(const PairCounts* counts, std::size_t a, Tcl_Obj** row) noexcept {
    const Key key{residues_};
    std::size_t* later = later_.data();
    const std::size_t count =
        values_->Numbering() ? NearSlots(counts, a, row, later) : FarSlots(counts, a, row, later);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t b = later[i];
      const auto [major, minor] = key(counts[b - a - 1], a, b);
      values_->ExpectNew(major, minor);
    }
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t b = later[i];
      const auto [major, minor] = key(counts[b - a - 1], a, b);
      row[b] = values_->Get(major, minor);
    }
  }

  // The objects of row a's direct slots when the slots hold numbers (small
  // enough to stay in the caches): in one pass. Returns how many cells have
  // no number, listed in later.
  std::size_t NearSlots(const PairCounts* counts, std::size_t a, Tcl_Obj** row,
                        std::size_t* later) const noexcept {
    const Key key{residues_};
    Tcl_Obj* const* numbered = values_->Numbered();
    const auto numbers = values_->Numbers();
    const std::size_t n = this->n();
    std::size_t count = 0;
    for (std::size_t b = a + 1; b < n; ++b) {
      const auto [major, minor] = key(counts[b - a - 1], a, b);
      const std::uint16_t number = numbers(major, minor);
      const bool none = number == CountObjects<Value>::kNoNumber;
      row[b] = none ? nullptr : numbered[number];
      later[count] = b;
      count += none;
    }
    return count;
  }

  // The same when the slots hold objects (a larger table), in two passes:
  // every cell's slot, each asked for; then the objects in them. (The reads
  // of each pass then overlap.)
  std::size_t FarSlots(const PairCounts* counts, std::size_t a, Tcl_Obj** row,
                       std::size_t* later) noexcept {
    const std::size_t n = this->n();
    const Key key{residues_};
    Tcl_Obj* const** slots = slots_.data();
    for (std::size_t b = a + 1; b < n; ++b) {
      const auto [major, minor] = key(counts[b - a - 1], a, b);
      Tcl_Obj* const* slot = values_->DirectSlot(major, minor);
      slots[b] = slot;
      Prefetch(slot);
    }
    std::size_t count = 0;
    for (std::size_t b = a + 1; b < n; ++b) {
      Tcl_Obj* obj = *slots[b];
      row[b] = obj;
      if (obj != nullptr) PrefetchToWrite(obj);
      later[count] = b;
      count += obj == nullptr;
    }
    return count;
  }

  double diagonal_;
  std::span<const std::size_t> residues_;
  std::pmr::memory_resource* mr_;
  std::optional<CountObjects<Value>> values_;
  std::pmr::vector<Tcl_Obj* const*> slots_;  // of a row's cells' keys
  std::pmr::vector<std::size_t> later_;      // a row's cells with no object yet
  Tcl_Obj* diag_ = nullptr;
};

struct PercentKey {
  std::span<const std::size_t> residues;
  std::pair<std::size_t, std::size_t> operator()(PairCounts c, std::size_t,
                                                 std::size_t) const noexcept {
    return {c.aligned, c.identical};
  }
};
struct DistanceKey {
  std::span<const std::size_t> residues;
  std::pair<std::size_t, std::size_t> operator()(PairCounts c, std::size_t a,
                                                 std::size_t b) const noexcept {
    return {std::min(residues[a], residues[b]), c.identical};
  }
};

// --- Distance matrices ------------------------------------------------------

// The value of a distance cell under correction C: of the aligned-position
// distance keyed as PercentKey (aligned, identical), of the shorter-sequence
// distance keyed as DistanceKey (shorter residue count, identical). A
// correction caps the distances past its formula's domain: there values of
// different fractions meet.
template <Correction C>
struct AlignedDistanceValue {
  static constexpr bool kFractionsMeet = C != Correction::kNone;
  double operator()(std::size_t aligned, std::size_t identical) const noexcept {
    return Corrected(C, AlignedDistance({static_cast<std::uint32_t>(identical),
                                         static_cast<std::uint32_t>(aligned)}));
  }
};
template <Correction C>
struct ShorterDistanceValue {
  static constexpr bool kFractionsMeet = C != Correction::kNone;
  double operator()(std::size_t shorter, std::size_t identical) const noexcept {
    return Corrected(C, ShorterDistance(static_cast<std::uint32_t>(identical), shorter, shorter));
  }
};

// The distance matrix of Value, keyed by Key, with 0.0 on the diagonal.
template <typename Key, typename Value>
ResultStatus DistanceMatrix(Tcl_Interp* interp, const AlignmentView& view,
                            std::span<const std::uint32_t> weights, std::pmr::memory_resource* mr) {
  std::pmr::vector<std::size_t> residues(view.n, mr);
  FlatRows<Key, Value> rows(interp, view.n, 0.0, residues, mr);
  return rows.Finish(CountPairs(view, weights, residues, rows, mr));
}

// The same with the value's correction chosen at run time.
template <typename Key, template <Correction> class Value>
ResultStatus CorrectedMatrix(Tcl_Interp* interp, const AlignmentView& view,
                             std::span<const std::uint32_t> weights, Correction correction,
                             std::pmr::memory_resource* mr) {
  switch (correction) {
    case Correction::kPoisson:
      return DistanceMatrix<Key, Value<Correction::kPoisson>>(interp, view, weights, mr);
    case Correction::kKimura:
      return DistanceMatrix<Key, Value<Correction::kKimura>>(interp, view, weights, mr);
    case Correction::kJukesCantor:
      return DistanceMatrix<Key, Value<Correction::kJukesCantor>>(interp, view, weights, mr);
    case Correction::kNone:
      break;
  }
  return DistanceMatrix<Key, Value<Correction::kNone>>(interp, view, weights, mr);
}

}  // namespace

ResultStatus SetFlatMatrixResult(Tcl_Interp* interp, const AlignmentView& view,
                                 std::span<const std::uint32_t> weights, FlatValue value,
                                 std::pmr::memory_resource* mr) {
  std::pmr::vector<std::size_t> residues(view.n, mr);
  if (value == FlatValue::kPercentIdentity) {
    FlatRows<PercentKey, PercentValue> rows(interp, view.n, 100.0, residues, mr);
    return rows.Finish(CountPairs(view, weights, residues, rows, mr));
  }
  FlatRows<DistanceKey, DistanceValue> rows(interp, view.n, 0.0, residues, mr);
  return rows.Finish(CountPairs(view, weights, residues, rows, mr));
}

ResultStatus SetReplicateResult(Tcl_Interp* interp, std::size_t n, PackedColumns& columns,
                                std::span<const std::uint8_t> weights,
                                std::pmr::memory_resource* mr) {
  std::pmr::vector<std::size_t> residues(n, mr);
  FlatRows<DistanceKey, DistanceValue> rows(interp, n, 0.0, residues, mr);
  return rows.Finish(CountFewColumns(n, columns, weights, residues, rows, mr));
}

ResultStatus SetFlatMatrixResult(Tcl_Interp* interp, const AlignmentView& view,
                                 std::span<const std::uint32_t> weights, DistanceChoice choice,
                                 std::pmr::memory_resource* mr) {
  if (choice.measure == DistanceMeasure::kShorter) {
    return CorrectedMatrix<DistanceKey, ShorterDistanceValue>(interp, view, weights,
                                                              choice.correction, mr);
  }
  return CorrectedMatrix<PercentKey, AlignedDistanceValue>(interp, view, weights, choice.correction,
                                                           mr);
}

}  // namespace tclvimbrae
