// Result building: the counts of every pair, handed over by the counting
// engine a block of rows at a time, become the Tcl objects of a command's
// result list.
//
// Objects. A script cannot tell two equal values apart, so cells of equal
// value share one object. A cell's value is fixed by a few counts (a
// percent identity by the identical and aligned positions, a bootstrap
// distance by the identical positions and the shorter residue count, a
// record by the identical positions and the two residue counts), so the
// objects are kept in tables keyed by those counts and each value is
// computed once per distinct key (and matched, then, with the values of
// the other keys, so that keys of equal value share an object too).
//
// The list. The result list is made at its full N x N size (its element
// array has room for every cell, with none in it yet), so appending the
// rows never reallocates; rows are built a chunk of rows at a time into a
// small buffer and appended. Cell (a, b) left of the diagonal of a flat
// matrix is the object of cell (b, a), read back from the rows already in
// the list, so only the upper triangle is ever looked up.
//
// Memory. Tcl takes the memory for its objects and lists from an allocator
// that panics (and takes the host down) when it has none to give. Before
// the list of a large result is made, and before the objects of each chunk
// of its rows, the most memory they can take is asked of the C allocator,
// which Tcl's own draws on, and given back at once; when it cannot be had,
// the builder stops, lets go of everything made so far and reports
// kNoMemory. Working storage comes from the call's memory resource, before
// any Tcl object is made.
//
// Cancellation. Between chunks, and whenever the counting engine asks
// between its own units of work, a builder runs the asynchronous handlers
// Tcl has pending (as Tcl does between the commands of a script: a
// cancellation from another thread arrives through one) and asks
// Tcl_Canceled whether the evaluation was cancelled; if so it stops, with
// Tcl's own error in the interpreter's result.

#include "tcl/results.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "core/alignment.h"
#include "core/bootstrap.h"
#include "core/distances.h"
#include "tcl/memory.h"

namespace tclvimbrae {
namespace {


// --- Small helpers ----------------------------------------------------------

// Asks for the cache line at p ahead of its use (a hint; nothing on
// compilers without the builtin).
inline void Prefetch(const void* p) noexcept {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// Mixes the bits of a key into a hash (the splitmix64 finaliser).
inline std::uint64_t Mix(std::uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The power of two at or above n, at least lo and at most hi.
std::size_t PowerOfTwo(std::size_t n, std::size_t lo, std::size_t hi) noexcept {
  std::size_t p = lo;
  while (p < n && p < hi) p *= 2;
  return p;
}

// The largest and second largest of v (0 for missing ones).
std::pair<std::size_t, std::size_t> TwoLargest(std::span<const std::size_t> v) noexcept {
  std::size_t first = 0, second = 0;
  for (const std::size_t x : v) {
    if (x > first) {
      second = first;
      first = x;
    } else if (x > second) {
      second = x;
    }
  }
  return {first, second};
}

// --- Objects keyed by counts ------------------------------------------------

// Objects by 64-bit key: an open-addressing table, at most half full, that
// doubles as it fills up to `limit` slots; past that (or when Tcl has no
// memory for a larger one) it takes no more keys. It holds no reference.
class ObjectTable {
 public:
  ObjectTable(std::size_t limit, std::pmr::memory_resource* mr)
      : limit_(limit), slots_(mr) {}

  // The object put in under key, or nullptr.
  Tcl_Obj* Find(std::uint64_t key) const noexcept {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = Mix(key) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.obj == nullptr) return nullptr;
      if (slot.key == key) return slot.obj;
    }
  }

  // Puts obj in under key (not in yet); false when the table is full.
  bool Put(std::uint64_t key, Tcl_Obj* obj) noexcept {
    if (room_ == 0 && !Grow()) return false;
    Insert(key, obj);
    return true;
  }

  template <typename Visit>
  void ForEach(Visit visit) const noexcept {
    for (const Slot& slot : slots_) {
      if (slot.obj != nullptr) visit(slot.obj);
    }
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    Tcl_Obj* obj = nullptr;
  };

  void Insert(std::uint64_t key, Tcl_Obj* obj) noexcept {
    std::size_t i = Mix(key) & mask_;
    while (slots_[i].obj != nullptr) i = (i + 1) & mask_;
    slots_[i] = Slot{key, obj};
    --room_;
  }

  // Doubles the table; false when it may not, or Tcl has no memory for it.
  bool Grow() noexcept {
    const std::size_t size = slots_.empty() ? 64 : slots_.size() * 2;
    if (size > limit_) return false;
    try {
      std::pmr::vector<Slot> old(size, Slot{}, slots_.get_allocator());
      old.swap(slots_);
      mask_ = slots_.size() - 1;
      room_ = slots_.size() / 2;
      for (const Slot& slot : old) {
        if (slot.obj != nullptr) Insert(slot.key, slot.obj);
      }
      return true;
    } catch (const std::bad_alloc&) {
      limit_ = 0;
      return false;
    }
  }

  std::size_t limit_;
  std::pmr::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t room_ = 0;
};

// One Tcl double object per key (major, minor), minor <= major, for one
// call, made from value(major, minor) the first time the key is asked for.
// Keys with major up to a bound are found directly in a triangle of slots
// (row `major` holds minor 0..major), sized to the keys the call can have
// and to a budget; the others in a hash table keyed by both counts. Keys
// of equal value share one object too (found by the double's bits when a
// key is first asked for), so that a result touches as few objects as it
// can. When the tables are full a key gets an object of its own each time.
// The table holds a reference for every key it keeps, and lets them go
// when it ends.
template <typename Value>
class CountObjects {
 public:
  // max_major: the largest major any key can have; cells: about how many
  // cells will ask (which bounds the tables).
  CountObjects(std::size_t max_major, std::size_t cells, Value value,
               std::pmr::memory_resource* mr)
      : value_(value),
        direct_max_(DirectMax(max_major, cells)),
        direct_(direct_max_ == kNone ? 0 : DirectSlots(direct_max_, cells), nullptr, mr),
        by_key_(PowerOfTwo(2 * cells, 64, kMaxHashSlots), mr),
        by_value_(PowerOfTwo(2 * cells, 64, kMaxHashSlots), mr) {}
  CountObjects(const CountObjects&) = delete;
  CountObjects& operator=(const CountObjects&) = delete;
  ~CountObjects() {
    for (Tcl_Obj* obj : direct_) {
      if (obj != nullptr) Tcl_DecrRefCount(obj);
    }
    by_key_.ForEach([](Tcl_Obj* obj) { Tcl_DecrRefCount(obj); });
  }

  Tcl_Obj* Get(std::size_t major, std::size_t minor) noexcept {
    if (direct_max_ != kNone && major <= direct_max_ && minor <= major) {
      Tcl_Obj*& slot = direct_[Row(major) + minor];
      if (slot == nullptr) slot = Keep(Make(major, minor));
      return slot;
    }
    const std::uint64_t key = (static_cast<std::uint64_t>(major) << 32) ^ minor;
    if (Tcl_Obj* obj = by_key_.Find(key)) return obj;
    const Made made = Make(major, minor);
    return by_key_.Put(key, made.obj) ? Keep(made) : made.obj;
  }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;
  // At most 2^20 direct slots (8 MiB), and no more than four for each cell
  // that asks, with 4096 always allowed.
  static constexpr std::size_t kDirectSlots = std::size_t{1} << 20;
  static constexpr std::size_t kMinDirectSlots = std::size_t{1} << 12;
  static constexpr std::size_t kMaxHashSlots = std::size_t{1} << 18;  // 4 MiB

  // The first slot of row `major` of the triangle.
  static std::size_t Row(std::size_t major) noexcept { return major * (major + 1) / 2; }
  static std::size_t Budget(std::size_t cells) noexcept {
    return std::min(kDirectSlots, std::max(kMinDirectSlots, Times(cells, 4)));
  }
  // The largest major whose row fits the budget.
  static std::size_t DirectMax(std::size_t max_major, std::size_t cells) noexcept {
    const std::size_t budget = Budget(cells);
    if (Row(1) > budget) return kNone;
    std::size_t m = 0;
    while (m < max_major && Row(m + 2) <= budget) ++m;
    return m;
  }
  // The slots of rows 0..direct_max, rounded up to a power of two within
  // the budget: calls on one alignment (bootstrap replicates, whose
  // largest counts vary) then ask the allocator for the same size.
  static std::size_t DirectSlots(std::size_t direct_max, std::size_t cells) noexcept {
    const std::size_t slots = Row(direct_max + 1);
    const std::size_t rounded = PowerOfTwo(slots, 16, Budget(cells));
    return rounded >= slots ? rounded : slots;
  }

  // The object of a key's value: one a slot keeps for an equal value, or
  // a new one.
  struct Made {
    Tcl_Obj* obj;
    std::uint64_t bits;  // of the value
    bool shared;         // kept by a slot already
  };
  Made Make(std::size_t major, std::size_t minor) const noexcept {
    const double value = value_(major, minor);
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (Tcl_Obj* obj = by_value_.Find(bits)) return {obj, bits, true};
    return {Tcl_NewDoubleObj(value), bits, false};
  }
  // Takes a reference for the slot that now keeps made.obj, and shares a
  // new object with the keys of equal value to come.
  Tcl_Obj* Keep(const Made& made) noexcept {
    Tcl_IncrRefCount(made.obj);
    if (!made.shared) by_value_.Put(made.bits, made.obj);
    return made.obj;
  }

  Value value_;
  std::size_t direct_max_;
  std::pmr::vector<Tcl_Obj*> direct_;
  ObjectTable by_key_;
  ObjectTable by_value_;  // objects kept by a slot, by their value's bits
};

// --- The block loop ---------------------------------------------------------

// A PairSink that builds the n x n cells of a result row by row from each
// block of counts, a chunk of rows at a time, into the result list. The
// kinds of result fill the chunks (Fill); the loop, the list and the
// stopping are here.
class ResultRows : public PairSink {
 public:
  ResultRows(Tcl_Interp* interp, std::size_t n, std::pmr::memory_resource* mr)
      : interp_(interp), n_(n), rows_(ChunkRows(n)), chunk_(mr) {}
  ResultRows(const ResultRows&) = delete;
  ResultRows& operator=(const ResultRows&) = delete;

  // The rows of each block, a chunk at a time. The first block first
  // prepares the working storage (when the residue counts are known) and
  // makes the list.
  bool Take(const PairRowBlock& block) final {
    if (status_ != Status::kRunning) return false;
    if (list_ == nullptr && !Open()) return false;
    for (std::size_t a0 = block.first; a0 < block.last;) {
      const std::size_t a1 = std::min(block.last, a0 + rows_);
      if (!KeepGoing()) return false;
      if (probe_ && !HaveRoom(chunk_room_)) return Stop(Status::kNoMemory);
      Fill(block, a0, a1, chunk_.data(), Elements());
      if (!Append(chunk_.data(), (a1 - a0) * n_)) return Stop(Status::kNoMemory);
      a0 = a1;
    }
    return true;
  }

  bool KeepGoing() noexcept final {
    if (status_ != Status::kRunning) return false;
    return EvaluationGoesOn(interp_) || Stop(Status::kStopped);
  }

  // Once the counting has ended (`counted`: every block was taken), sets
  // the result or reports why there is none.
  ResultStatus Finish(bool counted) noexcept {
    if (counted && status_ == Status::kRunning && length_ == Times(n_, n_)) {
      Tcl_SetObjResult(interp_, list_);
      Release();
      return ResultStatus::kSet;
    }
    Release();
    return status_ == Status::kStopped ? ResultStatus::kStopped : ResultStatus::kNoMemory;
  }

 protected:
  ~ResultRows() { Release(); }

  // Takes the working storage the result needs, now that the residue
  // counts are known (may throw std::bad_alloc; makes no Tcl object), and
  // says how much memory the objects of one cell and the fixed objects of
  // the whole result can take at most.
  virtual void Prepare(std::size_t& cell_bytes, std::size_t& fixed_bytes) = 0;
  // Makes the objects every row may use, once the room is known to be there.
  virtual void MakeFixed() noexcept = 0;
  // Fills out[(a - a0) * n + b] with cell (a, b) for rows a0..a1-1 of
  // block. done holds rows 0..a0-1 of the result.
  virtual void Fill(const PairRowBlock& block, std::size_t a0, std::size_t a1, Tcl_Obj** out,
                    Tcl_Obj* const* done) noexcept = 0;

  std::size_t n() const noexcept { return n_; }

 private:
  enum class Status { kRunning, kNoMemory, kStopped };
  // Rows per chunk, so that a chunk holds about kChunkCells cells.
  static constexpr std::size_t kChunkCells = std::size_t{1} << 17;  // 1 MiB of pointers
  static std::size_t ChunkRows(std::size_t n) noexcept {
    const std::size_t rows = n == 0 ? 1 : kChunkCells / n;
    return rows == 0 ? 1 : (rows > n ? n : rows);
  }

  bool Stop(Status status) noexcept {
    status_ = status;
    return false;
  }

  // Prepares, asks for the room and makes the list at its full size.
  bool Open() noexcept {
    std::size_t cell_bytes = 0;
    std::size_t fixed_bytes = 0;
    try {
      chunk_.resize(rows_ * n_);
      Prepare(cell_bytes, fixed_bytes);
    } catch (const std::bad_alloc&) {
      return Stop(Status::kNoMemory);
    }
    const std::size_t cells = Times(n_, n_);
    const std::size_t list_bytes = ListBlockBytes(cells);
    chunk_room_ = Times(Times(rows_, n_), cell_bytes);
    probe_ = Plus(Plus(list_bytes, fixed_bytes), Times(cells, cell_bytes)) >= kRoomToProbe;
    if (probe_ && !HaveRoom(Plus(list_bytes, fixed_bytes))) return Stop(Status::kNoMemory);
    list_ = PresizedLists()
                ? Tcl_NewListObj(static_cast<Tcl_Size>(cells), nullptr)
                : Tcl_NewListObj(0, nullptr);
    Tcl_IncrRefCount(list_);
    MakeFixed();
    return true;
  }

  // The elements appended so far (valid until the next Append).
  Tcl_Obj* const* Elements() const noexcept {
    Tcl_Size count = 0;
    Tcl_Obj** elems = nullptr;
    Tcl_ListObjGetElements(nullptr, list_, &count, &elems);
    return elems;
  }

  // Appends objs[0..count) into the room the list has. False when Tcl
  // could not (it would have to grow the list); then every object of objs
  // that nothing else holds has been freed.
  bool Append(Tcl_Obj* const* objs, std::size_t count) noexcept {
    if (Tcl_ListObjReplace(nullptr, list_, static_cast<Tcl_Size>(length_), 0,
                           static_cast<Tcl_Size>(count), objs) == TCL_OK) {
      length_ += count;
      return true;
    }
    // All references first, then all releases: an object may stand in
    // several cells.
    for (std::size_t i = 0; i < count; ++i) Tcl_IncrRefCount(objs[i]);
    for (std::size_t i = 0; i < count; ++i) Tcl_DecrRefCount(objs[i]);
    return false;
  }

  void Release() noexcept {
    if (list_ != nullptr) Tcl_DecrRefCount(list_);
    list_ = nullptr;
  }

  Tcl_Interp* interp_;
  std::size_t n_;
  std::size_t rows_;
  std::pmr::vector<Tcl_Obj*> chunk_;
  Tcl_Obj* list_ = nullptr;
  std::size_t length_ = 0;
  bool probe_ = false;
  std::size_t chunk_room_ = 0;
  Status status_ = Status::kRunning;
};

// --- Flat matrices ----------------------------------------------------------

// The value of a percent-identity cell, keyed (aligned, identical).
struct PercentValue {
  double operator()(std::size_t aligned, std::size_t identical) const noexcept {
    return PercentIdentity(
        {static_cast<std::uint32_t>(identical), static_cast<std::uint32_t>(aligned)});
  }
};
// The value of a bootstrap distance cell, keyed (shorter residue count,
// identical).
struct DistanceValue {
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
      : ResultRows(interp, n, mr), diagonal_(diagonal), residues_(residues), mr_(mr) {}
  ~FlatRows() {
    if (diag_ != nullptr) Tcl_DecrRefCount(diag_);
  }

 private:
  void Prepare(std::size_t& cell_bytes, std::size_t& fixed_bytes) override {
    // A key's major is at most the second largest residue count (aligned
    // positions and the shorter count are both bounded by it).
    const std::size_t cells = Times(n(), n() - 1) / 2;
    values_.emplace(TwoLargest(residues_).second, cells, Value{}, mr_);
    // At most one new double for each cell (a table may be full).
    cell_bytes = kObjectBytes;
    fixed_bytes = kObjectBytes;
  }
  void MakeFixed() noexcept override {
    diag_ = Tcl_NewDoubleObj(diagonal_);
    Tcl_IncrRefCount(diag_);
  }

  void Fill(const PairRowBlock& block, std::size_t a0, std::size_t a1, Tcl_Obj** out,
            Tcl_Obj* const* done) noexcept override {
    constexpr std::size_t kAhead = 8;
    const std::size_t n = this->n();
    // Cells left of the chunk mirror the rows already in the list; rows lie
    // n cells apart, so each is fetched kAhead rows early.
    for (std::size_t b = 0; b < a0; ++b) {
      if (b + kAhead < a0) Prefetch(done + (b + kAhead) * n + a0);
      Tcl_Obj* const* from = done + b * n;
      for (std::size_t a = a0; a < a1; ++a) out[(a - a0) * n + b] = from[a];
    }
    const Key key{residues_};
    for (std::size_t a = a0; a < a1; ++a) {
      Tcl_Obj** row = out + (a - a0) * n;
      for (std::size_t b = a0; b < a; ++b) row[b] = out[(b - a0) * n + a];
      row[a] = diag_;
      const PairCounts* counts = block.row(a);
      for (std::size_t b = a + 1; b < n; ++b) {
        const auto [major, minor] = key(counts[b - a - 1], a, b);
        row[b] = values_->Get(major, minor);
      }
    }
  }

  double diagonal_;
  std::span<const std::size_t> residues_;
  std::pmr::memory_resource* mr_;
  std::optional<CountObjects<Value>> values_;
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
// distance keyed as DistanceKey (shorter residue count, identical).
template <Correction C>
struct AlignedDistanceValue {
  double operator()(std::size_t aligned, std::size_t identical) const noexcept {
    return Corrected(C, AlignedDistance({static_cast<std::uint32_t>(identical),
                                         static_cast<std::uint32_t>(aligned)}));
  }
};
template <Correction C>
struct ShorterDistanceValue {
  double operator()(std::size_t shorter, std::size_t identical) const noexcept {
    return Corrected(C, ShorterDistance(static_cast<std::uint32_t>(identical), shorter, shorter));
  }
};

// The distance matrix of Value, keyed by Key, with 0.0 on the diagonal.
template <typename Key, typename Value>
ResultStatus DistanceMatrix(Tcl_Interp* interp, const AlignmentView& view,
                            std::span<const std::uint32_t> weights,
                            std::pmr::memory_resource* mr) {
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

// Record lists {fraction countA countB ratio}, keyed by the identity count
// and the two residue counts (21 bits each, packed into one key), in a
// 4-way set-associative cache: a set to a cache line, the most recently
// used record of a set first. A record that falls out of the cache stays
// in the result, and is made anew when asked for again: equal records
// then stand in the result as separate objects. When a residue count
// reaches 2^21 there is no cache and every cell gets a record of its own.
// The fields are shared: one integer object per sequence (so their number
// follows the sequences, not the longest sequence's residue count), one
// double per fraction key and per ratio key.
class RecordObjects {
 public:
  // residues: every sequence's residue count; cells: the cells to come.
  RecordObjects(std::span<const std::size_t> residues, std::size_t cells,
                std::pmr::memory_resource* mr)
      : residues_(residues),
        max_residues_(TwoLargest(residues).first),
        counts_(residues.size(), nullptr, mr),
        sets_(max_residues_ < kFieldLimit ? PowerOfTwo(cells / 4, 4 * kWays, kMaxSlots) / kWays
                                          : 0,
              Set{}, mr),
        fractions_(TwoLargest(residues).second, cells, FractionValue{}, mr),
        ratios_(max_residues_, cells, RatioValue{}, mr) {}
  RecordObjects(const RecordObjects&) = delete;
  RecordObjects& operator=(const RecordObjects&) = delete;
  ~RecordObjects() {
    for (Tcl_Obj* obj : counts_) {
      if (obj != nullptr) Tcl_DecrRefCount(obj);
    }
  }

  // Creates the count objects; call once all working storage is in place.
  void MakeCounts() noexcept {
    for (std::size_t j = 0; j < residues_.size(); ++j) {
      // Sequences of equal residue count next to each other share one.
      counts_[j] = j > 0 && residues_[j] == residues_[j - 1]
                       ? counts_[j - 1]
                       : Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(residues_[j]));
      Tcl_IncrRefCount(counts_[j]);
    }
  }

  // Puts into *dest the record of row sequence a and column sequence b with
  // identity count `identical` (for a == b, the residue count of a). The
  // cache lookups are pipelined: a request is answered kDepth requests
  // later, once the prefetch of its set has arrived, or at Flush().
  void Put(std::uint32_t identical, std::size_t a, std::size_t b, Tcl_Obj** dest) noexcept {
    Request& r = ring_[head_];
    r.identical = identical;
    r.ra = residues_[a];
    r.rb = residues_[b];
    r.count_a = counts_[a];
    r.count_b = counts_[b];
    r.dest = dest;
    if (!sets_.empty()) {
      r.key = (static_cast<std::uint64_t>(identical) << (2 * kFieldBits)) |
              (static_cast<std::uint64_t>(r.ra) << kFieldBits) | r.rb;
      r.set = &sets_[Mix(r.key) & (sets_.size() - 1)];
      Prefetch(r.set);
    } else {
      r.set = nullptr;
    }
    head_ = (head_ + 1) % kDepth;
    if (pending_ == kDepth - 1) {
      Answer(ring_[head_]);
    } else {
      ++pending_;
    }
  }

  // Answers every request still pending.
  void Flush() noexcept {
    for (; pending_ > 0; --pending_) Answer(ring_[(head_ + kDepth - pending_) % kDepth]);
  }

 private:
  static constexpr unsigned kFieldBits = 21;
  static constexpr std::size_t kFieldLimit = std::size_t{1} << kFieldBits;
  static constexpr std::size_t kMaxSlots = std::size_t{1} << 23;  // 128 MiB
  static constexpr std::size_t kWays = 4;
  static constexpr std::size_t kDepth = 16;
  struct Slot {
    std::uint64_t key = 0;
    Tcl_Obj* record = nullptr;
  };
  struct alignas(64) Set {
    Slot way[kWays];
  };
  struct Request {
    std::uint64_t key;
    Set* set;
    std::uint32_t identical;
    std::size_t ra, rb;
    Tcl_Obj* count_a;
    Tcl_Obj* count_b;
    Tcl_Obj** dest;
  };

  void Answer(const Request& r) noexcept {
    std::size_t w = 0;  // the way that moves to the front
    if (r.set != nullptr) {
      Slot* way = r.set->way;
      for (; w < kWays; ++w) {
        if (way[w].record != nullptr && way[w].key == r.key) break;
      }
      if (w < kWays) {
        const Slot hit = way[w];
        for (; w > 0; --w) way[w] = way[w - 1];
        way[0] = hit;
        *r.dest = hit.record;
        return;
      }
    }
    const std::size_t shorter = std::min(r.ra, r.rb);
    Tcl_Obj* fields[4] = {fractions_.Get(shorter, r.identical), r.count_a, r.count_b,
                          ratios_.Get(std::max(r.ra, r.rb), shorter)};
    Tcl_Obj* record = Tcl_NewListObj(4, fields);
    // The least recently used record of the set (if any) leaves the cache
    // but stays in the result; the cache holds no reference.
    if (r.set != nullptr) {
      Slot* way = r.set->way;
      for (w = kWays - 1; w > 0; --w) way[w] = way[w - 1];
      way[0] = Slot{r.key, record};
    }
    *r.dest = record;
  }

  std::span<const std::size_t> residues_;
  std::size_t max_residues_;
  std::pmr::vector<Tcl_Obj*> counts_;  // by sequence
  std::pmr::vector<Set> sets_;
  CountObjects<FractionValue> fractions_;
  CountObjects<RatioValue> ratios_;
  Request ring_[kDepth];
  std::size_t head_ = 0;
  std::size_t pending_ = 0;
};

// The record table, row by row. A record left of the diagonal needs the
// identity count of a pair handed over in an earlier block, so the
// identity counts are kept, as the strict upper triangle of 32-bit counts
// (half the engine's own cells), as they arrive.
class RecordRows final : public ResultRows {
 public:
  RecordRows(Tcl_Interp* interp, std::size_t n, std::span<const std::size_t> residues,
             std::pmr::memory_resource* mr)
      : ResultRows(interp, n, mr), residues_(residues), identical_(mr), mr_(mr) {}

 private:
  void Prepare(std::size_t& cell_bytes, std::size_t& fixed_bytes) override {
    const std::size_t n = this->n();
    identical_.resize(Times(n, n - 1) / 2);
    records_.emplace(residues_, Times(n, n), mr_);
    // At most a new record of four fields, two of them new doubles, for
    // each cell; and an integer for each sequence.
    cell_bytes = 3 * kObjectBytes + SmallBlockBytes(ListBlockBytes(4));
    fixed_bytes = Times(n, kObjectBytes);
  }
  void MakeFixed() noexcept override { records_->MakeCounts(); }

  // The pairs (a, a+1) .. (a, n-1) start at Row(a).
  std::size_t Row(std::size_t a) const noexcept { return TriangleRow(this->n(), a); }

  void Fill(const PairRowBlock& block, std::size_t a0, std::size_t a1, Tcl_Obj** out,
            Tcl_Obj* const*) noexcept override {
    const std::size_t n = this->n();
    for (std::size_t a = a0; a < a1; ++a) {
      const PairCounts* counts = block.row(a);
      std::uint32_t* to = identical_.data() + Row(a);
      for (std::size_t b = a + 1; b < n; ++b) to[b - a - 1] = counts[b - a - 1].identical;
    }
    // Left of the chunk, column by column: the pairs (b, a0..a1-1) lie
    // side by side in row b.
    for (std::size_t b = 0; b < a0; ++b) {
      const std::uint32_t* from = identical_.data() + Row(b);
      for (std::size_t a = a0; a < a1; ++a) {
        records_->Put(from[a - b - 1], a, b, &out[(a - a0) * n + b]);
      }
    }
    for (std::size_t a = a0; a < a1; ++a) {
      Tcl_Obj** row = out + (a - a0) * n;
      for (std::size_t b = a0; b < a; ++b) {
        records_->Put(identical_[Row(b) + (a - b - 1)], a, b, &row[b]);
      }
      records_->Put(static_cast<std::uint32_t>(residues_[a]), a, a, &row[a]);
      const std::uint32_t* from = identical_.data() + Row(a);
      for (std::size_t b = a + 1; b < n; ++b) records_->Put(from[b - a - 1], a, b, &row[b]);
    }
    records_->Flush();
  }

  std::span<const std::size_t> residues_;
  std::pmr::vector<std::uint32_t> identical_;
  std::pmr::memory_resource* mr_;
  std::optional<RecordObjects> records_;
};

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

ResultStatus SetFlatMatrixResult(Tcl_Interp* interp, const AlignmentView& view,
                                 std::span<const std::uint32_t> weights, DistanceChoice choice,
                                 std::pmr::memory_resource* mr) {
  if (choice.measure == DistanceMeasure::kShorter) {
    return CorrectedMatrix<DistanceKey, ShorterDistanceValue>(interp, view, weights,
                                                              choice.correction, mr);
  }
  return CorrectedMatrix<PercentKey, AlignedDistanceValue>(interp, view, weights,
                                                           choice.correction, mr);
}

ResultStatus SetRecordResult(Tcl_Interp* interp, const AlignmentView& view,
                             std::pmr::memory_resource* mr) {
  std::pmr::vector<std::size_t> residues(view.n, mr);
  RecordRows rows(interp, view.n, residues, mr);
  return rows.Finish(CountPairs(view, {}, residues, rows, mr));
}

}  // namespace tclvimbrae
