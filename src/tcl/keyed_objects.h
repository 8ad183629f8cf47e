// How a result builder finds the Tcl object of a cell's value without
// making it again: the objects of a call kept by the counts that fix their
// values (CountObjects, over the open-addressing KeyTable).
//
// A script cannot tell two equal values apart, so cells of equal value can
// share one object. A cell's value is fixed by a few counts (a percent
// identity by the identical and aligned positions, a bootstrap distance by
// the identical positions and the shorter residue count, a record by the
// identical positions and the two residue counts), so the objects are kept
// in tables keyed by those counts and each value is computed once per
// distinct key (keys of one fraction, as 2/5 and 4/10, share an object
// too: see CountObjects).
#ifndef TCLVIMBRAE_TCL_KEYED_OBJECTS_H
#define TCLVIMBRAE_TCL_KEYED_OBJECTS_H

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "tcl/cache_hints.h"
#include "tcl/memory.h"
#include "tcl/releases.h"

namespace tclvimbrae::results {

// --- Small helpers ----------------------------------------------------------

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
  CountObjects(std::size_t max_major, std::size_t cells, Value value, std::pmr::memory_resource* mr,
               std::size_t numbered_bytes = 0)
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
  std::pmr::vector<Tcl_Obj*> direct_;        // the objects of the direct keys, when not numbering
  std::pmr::vector<std::uint16_t> numbers_;  // their numbers, when numbering
  KeyTable<Tcl_Obj*> by_key_;
  // Each object kept by its value's bits, when fractions can meet: 1 + its
  // number when numbering (which Get needs then), else the object itself
  // (one read fewer).
  KeyTable<std::uintptr_t> by_value_;
  std::pmr::vector<Tcl_Obj*> made_;  // every object kept, in the order made: by number
};

}  // namespace tclvimbrae::results

#endif  // TCLVIMBRAE_TCL_KEYED_OBJECTS_H
