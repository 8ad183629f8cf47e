// What the result builders share (results.cpp for flat matrices,
// record_results.cpp for the record table): small helpers, the objects of
// a call keyed by the counts that fix their values, and the block loop
// that builds a result's rows a chunk at a time into its list. How the
// builders go about objects, the list, memory and cancellation is told at
// the head of results.cpp.
#ifndef TCLVIMBRAE_TCL_RESULT_ROWS_H
#define TCLVIMBRAE_TCL_RESULT_ROWS_H

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "core/counting/counting.h"
#include "tcl/memory.h"
#include "tcl/releases.h"
#include "tcl/results.h"

namespace tclvimbrae::results {

// --- Small helpers ----------------------------------------------------------

// Asks for the cache line at p ahead of its use (a hint; nothing on
// compilers without the builtin): to be written when Write, into every
// level of cache at Locality 3, into the second level and beyond at 2.
// The empty statement beside it tells the compiler the hint has an
// effect: GCC otherwise takes a function that only reads memory and asks
// for lines (as the tables' Expect) for one without effect, and drops the
// call before it inlines it.
template <int Write, int Locality>
inline void Hint(const void* p) noexcept {
#if defined(__GNUC__)
  __builtin_prefetch(p, Write, Locality);
  __asm__ __volatile__("" : : "r"(p));
#else
  (void)p;
#endif
}
// A line to be read soon; one about to be written; one to be read a while
// later, into the second-level cache only.
inline void Prefetch(const void* p) noexcept { Hint<0, 3>(p); }
inline void PrefetchToWrite(const void* p) noexcept { Hint<1, 3>(p); }
inline void PrefetchToL2(const void* p) noexcept { Hint<0, 2>(p); }

// Mixes the bits of a key into a hash (the splitmix64 finaliser).
inline std::uint64_t Mix(std::uint64_t z) noexcept {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The power of two at or above n, at least lo (a power of two) and at most
// hi (at least lo): the largest one within hi when n is above it.
inline std::size_t PowerOfTwo(std::size_t n, std::size_t lo, std::size_t hi) noexcept {
  std::size_t p = lo;
  while (p < n && p <= hi / 2) p *= 2;
  return p;
}

// The greatest common divisor of a and b (the other when one is 0), the
// binary way. (std::gcd, called in its place, took a call of 2000 x 16000
// with half a million new keys 1.04-1.05 x as long, side by side.)
inline std::size_t Gcd(std::size_t a, std::size_t b) noexcept {
  if (a == 0 || b == 0) return a | b;
  const int shift = std::countr_zero(a | b);
  a >>= std::countr_zero(a);
  do {
    b >>= std::countr_zero(b);
    if (a > b) std::swap(a, b);
    b -= a;
  } while (b != 0);
  return a << shift;
}

// The largest and second largest of v (0 for missing ones).
inline std::pair<std::size_t, std::size_t> TwoLargest(std::span<const std::size_t> v) noexcept {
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

// Values (objects, or numbers from 1) by 64-bit key: an open-addressing
// table, at most half full, that doubles as it fills up to `limit` slots;
// past that (or when Tcl has no memory for a larger one) it takes no more
// keys. It holds no reference.
template <typename T>
class KeyTable {
 public:
  KeyTable(std::size_t limit, std::pmr::memory_resource* mr) : limit_(limit), slots_(mr) {}

  // The value put in under key, or T{} (none).
  T Find(std::uint64_t key) const noexcept {
    if (slots_.empty()) return T{};
    for (std::size_t i = Mix(key) & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.obj == T{}) return T{};
      if (slot.key == key) return slot.obj;
    }
  }

  // Asks for the slot where key would be.
  void Expect(std::uint64_t key) const noexcept {
    if (!slots_.empty()) Prefetch(&slots_[Mix(key) & mask_]);
  }

  // Puts obj (not T{}) in under key (not in yet); false when the table is
  // full.
  bool Put(std::uint64_t key, T obj) noexcept {
    if (room_ == 0 && !Grow()) return false;
    Insert(key, obj);
    return true;
  }

 private:
  struct Slot {
    std::uint64_t key = 0;
    T obj = T{};
  };

  void Insert(std::uint64_t key, T obj) noexcept {
    std::size_t i = Mix(key) & mask_;
    while (slots_[i].obj != T{}) i = (i + 1) & mask_;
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
        if (slot.obj != T{}) Insert(slot.key, slot.obj);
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
// and to a budget; the others in a hash table keyed by both counts. Every
// object kept has a number, its place among the objects kept.
//
// A key's value is fixed by the fraction minor / major: it is computed
// from one correctly rounded quotient of the two counts (or of a count
// and an exact multiple of the other), so keys of one fraction have equal
// values. Keys of one fraction share one object, kept in the slot of the
// fraction in lowest terms (which is direct whenever the key is) and
// found there when a key is first asked for: 40/100 finds the object of
// 2/5 that 10/25 made. Where keys of different fractions can have equal
// values too (Value::kFractionsMeet: a capped distance), a new fraction's
// value is looked for among the values kept (by the double's bits) before
// an object is made for it. Elsewhere the few keys of different fractions
// that have equal values keep objects of their own: key (0, 0), which has
// no fraction, and fractions of counts past some 10^8 whose quotients
// round alike. So a result touches as few objects as it can. When the
// tables are full a key gets an object of its own each time. The table
// holds a reference to every object it keeps, and lets them go when it
// ends, the last made first.
//
// The direct slots hold the keys' objects or, when that takes at most the
// bytes asked for, 16-bit numbers of them: a quarter of the size, so that
// they stay in the caches the better. Then the first 65535 objects are
// found directly, and the keys of the others by hashing.
template <typename Value>
class CountObjects {
 public:
  // max_major: the largest major any key can have; cells: about how many
  // cells will ask (which bounds the tables); numbered_bytes: the most the
  // slots' objects may take for the slots to hold numbers instead.
  CountObjects(std::size_t max_major, std::size_t cells, Value value,
               std::pmr::memory_resource* mr, std::size_t numbered_bytes = 0)
      : value_(value),
        direct_max_(DirectMax(max_major, cells)),
        direct_(mr),
        numbers_(mr),
        by_key_(PowerOfTwo(Times(cells, 4), 64, kMaxHashSlots), mr),
        by_value_(PowerOfTwo(Times(cells, 2), 64, kMaxHashSlots), mr),
        made_(mr) {
    const std::size_t slots = direct_max_ == kNone ? 0 : DirectSlots(direct_max_, cells);
    numbering_ = slots != 0 && slots <= numbered_bytes / sizeof(Tcl_Obj*);
    if (numbering_) {
      numbers_.assign(slots, kNoNumber);
      return;
    }
    direct_.reserve(slots);
    AdviseLargePages(direct_.data(), slots * sizeof(Tcl_Obj*));
    direct_.resize(slots, nullptr);
  }
  // (The hash tables grow with the keys the call has, up to two slots for
  // each key it can have: a cell that asks brings at most two keys, its
  // own and its fraction in lowest terms, and (where fractions meet) one
  // value. Direct slots of objects, up to 32 MiB read at random, are asked
  // to lie on large pages: fewer page faults and TLB misses. Slots of
  // numbers take at most a quarter of the bytes asked for.)
  CountObjects(const CountObjects&) = delete;
  CountObjects& operator=(const CountObjects&) = delete;
  ~CountObjects() {
    // The last made first: Tcl's allocator then hands them out again in
    // the order they were made (and its free lists stay in order).
    for (std::size_t i = made_.size(); i-- > 0;) Tcl_DecrRefCount(made_[i]);
  }

  // Whether the direct slots hold numbers.
  bool Numbering() const noexcept { return numbering_; }

  // Asks for the slot of a key (its direct slot, of an object or a number,
  // or its hashed one), and for the object of a direct key if it has one
  // already: hints ahead of Get.
  void Expect(std::size_t major, std::size_t minor) const noexcept {
    if (!IsDirect(major, minor)) {
      by_key_.Expect(HashKey(major, minor));
    } else if (numbering_) {
      Prefetch(&numbers_[Row(major) + minor]);
    } else {
      Prefetch(&direct_[Row(major) + minor]);
    }
  }
  void ExpectObject(std::size_t major, std::size_t minor) const noexcept {
    if (!IsDirect(major, minor)) return;
    if (!numbering_) {
      Prefetch(direct_[Row(major) + minor]);
    } else if (const std::uint16_t number = numbers_[Row(major) + minor]; number != kNoNumber) {
      Prefetch(made_[number]);
    }
  }

  // When numbering: the numbers of the objects of the direct keys, as a
  // value of its own (so that a loop's stores cannot be taken to change
  // what it reads: nothing is read again at each cell), and the objects by
  // number (valid until the next Get). A key gets kNoNumber when it has no
  // number, or is not a direct one.
  static constexpr std::uint16_t kNoNumber = UINT16_MAX;
  struct DirectNumbers {
    const std::uint16_t* numbers;  // null when not numbering
    std::size_t max;               // the largest direct major
    std::uint16_t operator()(std::size_t major, std::size_t minor) const noexcept {
      return numbers != nullptr && major <= max && minor <= major ? numbers[Row(major) + minor]
                                                                   : kNoNumber;
    }
  };
  DirectNumbers Numbers() const noexcept {
    return {numbering_ && direct_max_ != kNone ? numbers_.data() : nullptr, direct_max_};
  }
  Tcl_Obj* const* Numbered() const noexcept { return made_.data(); }

  // When not numbering: the slot of a direct key, or for another key one
  // that stays empty. (Get makes and keeps the object of a key whose slot
  // is empty.)
  Tcl_Obj* const* DirectSlot(std::size_t major, std::size_t minor) const noexcept {
    return !numbering_ && IsDirect(major, minor) ? &direct_[Row(major) + minor] : &kEmpty;
  }
  // Asks for what Get reads when a key has no object in its direct slot:
  // the hashed key's slot, and (when fractions can meet) the slot of its
  // value's bits. (The slot of the key's fraction in lowest terms is not
  // asked for: finding it would take the reduction twice.)
  void ExpectNew(std::size_t major, std::size_t minor) const noexcept {
    if (numbering_ || !IsDirect(major, minor)) by_key_.Expect(HashKey(major, minor));
    if constexpr (Value::kFractionsMeet) by_value_.Expect(Bits(value_(major, minor)));
  }

  Tcl_Obj* Get(std::size_t major, std::size_t minor) noexcept {
    if (const Made found = Find(major, minor); found.obj != nullptr) return found.obj;
    const Made made = Keep(major, minor);
    Put(major, minor, made);
    return made.obj;
  }

 private:
  static constexpr std::size_t kNone = SIZE_MAX;
  static constexpr Tcl_Obj* kEmpty = nullptr;
  // At most 2^22 direct slots (32 MiB), and no more than four for each cell
  // that asks, with 4096 always allowed.
  static constexpr std::size_t kDirectSlots = std::size_t{1} << 22;
  static constexpr std::size_t kMinDirectSlots = std::size_t{1} << 12;
  static constexpr std::size_t kMaxHashSlots = SIZE_MAX / 4;

  static std::uint64_t HashKey(std::size_t major, std::size_t minor) noexcept {
    return (static_cast<std::uint64_t>(major) << 32) ^ minor;
  }
  static std::uint64_t Bits(double value) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
  }
  bool IsDirect(std::size_t major, std::size_t minor) const noexcept {
    return direct_max_ != kNone && major <= direct_max_ && minor <= major;
  }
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

  // An object for a key: whether it is kept (see Make), and its number
  // when kept (read only when numbering), unless it was found hashed or in
  // a slot of objects: kNoNumber then.
  struct Made {
    Tcl_Obj* obj;
    bool kept;
    std::size_t number;
  };

  // The object kept for a key, or a null one.
  Made Find(std::size_t major, std::size_t minor) const noexcept {
    if (IsDirect(major, minor)) {
      const std::size_t at = Row(major) + minor;
      if (!numbering_) return {direct_[at], true, kNoNumber};
      if (const std::uint16_t number = numbers_[at]; number != kNoNumber) {
        return {made_[number], true, number};
      }
    }
    return {by_key_.Find(HashKey(major, minor)), true, kNoNumber};
  }
  // Keeps made (when kept) as a key's object: in its direct slot, or
  // hashed when the key is not direct or its number is past the slots'.
  void Put(std::size_t major, std::size_t minor, const Made& made) noexcept {
    if (!made.kept) return;
    if (IsDirect(major, minor)) {
      const std::size_t at = Row(major) + minor;
      if (!numbering_) {
        direct_[at] = made.obj;
        return;
      }
      if (made.number < kNoNumber) {
        numbers_[at] = static_cast<std::uint16_t>(made.number);
        return;
      }
    }
    by_key_.Put(HashKey(major, minor), made.obj);
  }

  // The object of a key that has none: that of its fraction in lowest
  // terms, or a new one, kept for that fraction too.
  Made Keep(std::size_t major, std::size_t minor) noexcept {
    const std::size_t common = major == 0 ? 1 : Gcd(major, minor);
    if (common == 1) return Make(major, minor);
    const std::size_t lowest_major = major / common, lowest_minor = minor / common;
    if (const Made found = Find(lowest_major, lowest_minor); found.obj != nullptr) return found;
    const Made made = Make(major, minor);
    Put(lowest_major, lowest_minor, made);
    return made;
  }

  // The object of a new fraction's value: one kept for an equal value of
  // another fraction, when fractions can meet, or else a new one, kept with
  // a reference of its own. kept is false when there was no memory to keep
  // it: the cell that asked then has it alone.
  Made Make(std::size_t major, std::size_t minor) noexcept {
    const double value = value_(major, minor);
    const std::uint64_t bits = Bits(value);
    if constexpr (Value::kFractionsMeet) {
      if (const std::uintptr_t found = by_value_.Find(bits); found != 0) {
        if (!numbering_) return {reinterpret_cast<Tcl_Obj*>(found), true, kNoNumber};
        return {made_[found - 1], true, found - 1};
      }
    }
    Tcl_Obj* obj = Tcl_NewDoubleObj(value);
    try {
      made_.push_back(obj);
    } catch (const std::bad_alloc&) {
      return {obj, false, kNoNumber};
    }
    Tcl_IncrRefCount(obj);
    const std::size_t number = made_.size() - 1;
    if constexpr (Value::kFractionsMeet) {
      by_value_.Put(bits, numbering_ ? number + 1 : reinterpret_cast<std::uintptr_t>(obj));
    }
    return {obj, true, number};
  }

  Value value_;
  std::size_t direct_max_;
  bool numbering_ = false;
  std::pmr::vector<Tcl_Obj*> direct_;  // the objects of the direct keys, when not numbering
  std::pmr::vector<std::uint16_t> numbers_;  // their numbers, when numbering
  KeyTable<Tcl_Obj*> by_key_;
  // Each object kept by its value's bits, when fractions can meet: 1 + its
  // number when numbering (which Get needs then), else the object itself
  // (one read fewer).
  KeyTable<std::uintptr_t> by_value_;
  std::pmr::vector<Tcl_Obj*> made_;  // every object kept, in the order made: by number
};

// --- The block loop ---------------------------------------------------------

// A PairSink that builds the n x n cells of a result row by row from each
// block of counts, a chunk of rows at a time, into the result list. The
// kinds of result fill the chunks (Fill); the loop, the list and the
// stopping are here.
class ResultRows : public PairSink {
 public:
  // chunk_cells: about how many cells a chunk of rows holds.
  ResultRows(Tcl_Interp* interp, std::size_t n, std::pmr::memory_resource* mr,
             std::size_t chunk_cells = kChunkCells)
      : interp_(interp), n_(n), rows_(ChunkRows(n, chunk_cells)), chunk_(mr) {}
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
  static constexpr std::size_t kChunkCells = std::size_t{1} << 17;  // 1 MiB of pointers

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
  bool Room() noexcept { return Room(chunk_room_); }
  // The same for objects of `bytes` in all.
  bool Room(std::size_t bytes) noexcept {
    return !probe_ || HaveRoom(bytes) || Stop(Status::kNoMemory);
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
  // Rows per chunk, so that a chunk holds about chunk_cells cells.
  static std::size_t ChunkRows(std::size_t n, std::size_t chunk_cells) noexcept {
    const std::size_t rows = n == 0 ? 1 : chunk_cells / n;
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
      const std::size_t bytes = Times(cells, sizeof(Tcl_Obj*));
      AdviseLargePages(elems, bytes);
      // (A smaller array is better left to fill as it goes: claimed in
      // one go it would push the counting's own data out of the caches.)
      if (bytes >= kRoomToProbe) PopulatePages(elems, bytes);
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

}  // namespace tclvimbrae::results

#endif  // TCLVIMBRAE_TCL_RESULT_ROWS_H
