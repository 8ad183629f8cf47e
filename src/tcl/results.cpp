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

  // Asks for the slot where key would be.
  void Expect(std::uint64_t key) const noexcept {
    if (!slots_.empty()) Prefetch(&slots_[Mix(key) & mask_]);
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
// The table holds a reference to every object it keeps, and lets them go
// when it ends, the last made first.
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
        by_value_(PowerOfTwo(2 * cells, 64, kMaxHashSlots), mr),
        made_(mr) {}
  // (The hash tables grow with the keys the call has, up to two slots for
  // each cell that asks: past that no key can come.)
  CountObjects(const CountObjects&) = delete;
  CountObjects& operator=(const CountObjects&) = delete;
  ~CountObjects() {
    // The last made first: Tcl's allocator then hands them out again in
    // the order they were made (and its free lists stay in order).
    for (std::size_t i = made_.size(); i-- > 0;) Tcl_DecrRefCount(made_[i]);
  }

  // Asks for the slot of a key (when it is a direct one), and for the
  // object in it if there is one already: a hint ahead of Get.
  void Expect(std::size_t major, std::size_t minor) const noexcept {
    if (direct_max_ != kNone && major <= direct_max_ && minor <= major) {
      Prefetch(&direct_[Row(major) + minor]);
    } else {
      by_key_.Expect((static_cast<std::uint64_t>(major) << 32) ^ minor);
    }
  }
  void ExpectObject(std::size_t major, std::size_t minor) const noexcept {
    if (direct_max_ != kNone && major <= direct_max_ && minor <= major) {
      Prefetch(direct_[Row(major) + minor]);
    }
  }

  Tcl_Obj* Get(std::size_t major, std::size_t minor) noexcept {
    if (direct_max_ != kNone && major <= direct_max_ && minor <= major) {
      Tcl_Obj*& slot = direct_[Row(major) + minor];
      if (slot != nullptr) return slot;
      const Made made = Make(major, minor);
      if (Keep(made)) slot = made.obj;
      return made.obj;
    }
    const std::uint64_t key = (static_cast<std::uint64_t>(major) << 32) ^ minor;
    if (Tcl_Obj* obj = by_key_.Find(key)) return obj;
    const Made made = Make(major, minor);
    if (Keep(made)) by_key_.Put(key, made.obj);
    return made.obj;
  }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;
  // At most 2^20 direct slots (8 MiB), and no more than four for each cell
  // that asks, with 4096 always allowed.
  static constexpr std::size_t kDirectSlots = std::size_t{1} << 20;
  static constexpr std::size_t kMinDirectSlots = std::size_t{1} << 12;
  static constexpr std::size_t kMaxHashSlots = SIZE_MAX / 4;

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
  // Keeps a new object for the keys to come (its own and those of equal
  // value), with a reference of its own; false when there is no memory to
  // keep it (the cell that asked then has it alone).
  bool Keep(const Made& made) noexcept {
    if (made.shared) return true;
    try {
      made_.push_back(made.obj);
    } catch (const std::bad_alloc&) {
      return false;
    }
    Tcl_IncrRefCount(made.obj);
    by_value_.Put(made.bits, made.obj);
    return true;
  }

  Value value_;
  std::size_t direct_max_;
  std::pmr::vector<Tcl_Obj*> direct_;
  ObjectTable by_key_;
  ObjectTable by_value_;  // objects kept by a slot, by their value's bits
  std::pmr::vector<Tcl_Obj*> made_;  // every object kept, in the order made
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

  // The rows of each block. The first block first prepares the working
  // storage (when the residue counts are known) and makes the list.
  bool Take(const PairRowBlock& block) final {
    if (status_ != Status::kRunning) return false;
    if (list_ == nullptr && !Open()) return false;
    return Rows(block);
  }

  bool KeepGoing() noexcept final {
    if (status_ != Status::kRunning) return false;
    return EvaluationGoesOn(interp_) || Stop(Status::kStopped);
  }

  // Once the counting has ended (`counted`: every block was taken), sets
  // the result or reports why there is none.
  ResultStatus Finish(bool counted) noexcept {
    if (counted && status_ == Status::kRunning && list_ != nullptr && Complete() &&
        length_ == Times(n_, n_)) {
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
                    Tcl_Obj* const* done) noexcept {
    (void)block, (void)a0, (void)a1, (void)out, (void)done;
  }
  // Takes a block of counts: by default builds its rows a chunk at a time
  // (Fill) and appends them. False stops the counting.
  virtual bool Rows(const PairRowBlock& block) noexcept {
    for (std::size_t a0 = block.first; a0 < block.last;) {
      const std::size_t a1 = std::min(block.last, a0 + rows_);
      if (!KeepGoing() || !Room()) return false;
      Fill(block, a0, a1, chunk_.data(), Elements());
      if (!AppendChunk((a1 - a0) * n_)) return false;
      a0 = a1;
    }
    return true;
  }
  // Builds what is left of the result once every block was taken (for a
  // kind whose rows are built after the counting); false when it stopped.
  virtual bool Complete() noexcept { return true; }

  // Whether the objects of another chunk of rows may be made: false (and
  // the builder stops) when Tcl could not have the memory for them.
  bool Room() noexcept {
    return !probe_ || HaveRoom(chunk_room_) || Stop(Status::kNoMemory);
  }
  // Appends the first `count` objects of the chunk buffer to the list;
  // false (and the builder stops) when Tcl could not.
  // (With let_go false, objects that nothing else holds are left as they
  // are when it could not.)
  bool AppendChunk(std::size_t count, bool let_go = true) noexcept {
    return Append(chunk_.data(), count, let_go) || Stop(Status::kNoMemory);
  }

  // Stops the builder for want of memory; false.
  bool OutOfMemory() noexcept { return Stop(Status::kNoMemory); }

  std::size_t n() const noexcept { return n_; }
  std::size_t chunk_rows() const noexcept { return rows_; }
  Tcl_Obj** chunk() noexcept { return chunk_.data(); }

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
    if (PresizedLists()) {
      Tcl_Obj** elems = nullptr;
      Tcl_Size count = 0;
      Tcl_ListObjGetElements(nullptr, list_, &count, &elems);
      AdviseLargePages(elems, Times(cells, sizeof(Tcl_Obj*)));
    }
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
  // (With let_go false the objects are left as they are.)
  bool Append(Tcl_Obj* const* objs, std::size_t count, bool let_go = true) noexcept {
    if (Tcl_ListObjReplace(nullptr, list_, static_cast<Tcl_Size>(length_), 0,
                           static_cast<Tcl_Size>(count), objs) == TCL_OK) {
      length_ += count;
      return true;
    }
    if (!let_go) return false;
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
    // At most one new double for each cell (a table may be full), and the
    // slots of its key and of its value in the tables.
    cell_bytes = kObjectBytes + 64;
    fixed_bytes = kObjectBytes;
  }
  void MakeFixed() noexcept override {
    diag_ = Tcl_NewDoubleObj(diagonal_);
    Tcl_IncrRefCount(diag_);
  }

  void Fill(const PairRowBlock& block, std::size_t a0, std::size_t a1, Tcl_Obj** out,
            Tcl_Obj* const* done) noexcept override {
    constexpr std::size_t kAhead = 16;
    const std::size_t n = this->n();
    // Cells left of the chunk mirror the rows already in the list; rows lie
    // n cells apart, so each is fetched kAhead rows early (both ends of
    // the chunk's columns, which may lie on two cache lines).
    for (std::size_t b = 0; b < a0; ++b) {
      if (b + kAhead < a0) {
        Prefetch(done + (b + kAhead) * n + a0);
        Prefetch(done + (b + kAhead) * n + a1 - 1);
      }
      Tcl_Obj* const* from = done + b * n;
      for (std::size_t a = a0; a < a1; ++a) out[(a - a0) * n + b] = from[a];
    }
    // The slot of each cell's key is asked for kKeysAhead cells early.
    constexpr std::size_t kKeysAhead = 64;
    const Key key{residues_};
    for (std::size_t a = a0; a < a1; ++a) {
      Tcl_Obj** row = out + (a - a0) * n;
      for (std::size_t b = a0; b < a; ++b) row[b] = out[(b - a0) * n + a];
      row[a] = diag_;
      const PairCounts* counts = block.row(a);
      for (std::size_t b = a + 1; b < n; ++b) {
        if (b + kKeysAhead < n) {
          const auto [major, minor] = key(counts[b + kKeysAhead - a - 1], a, b + kKeysAhead);
          values_->Expect(major, minor);
        }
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

ResultStatus SetRecordResult(Tcl_Interp* interp, const AlignmentView& view,
                             std::pmr::memory_resource* mr) {
  std::pmr::vector<std::size_t> residues(view.n, mr);
  RecordRows rows(interp, view.n, residues, mr);
  return rows.Finish(CountPairs(view, {}, residues, rows, mr));
}

}  // namespace tclvimbrae
