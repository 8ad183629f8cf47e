// The Tcl face of tclvimbrae: package initialisation, the intake of Tcl
// lists into the core's alignment model, and the emission of the core's
// results as Tcl lists.
//
// Every command runs its body inside Guarded(): the core may throw
// std::bad_alloc (an alignment too large for the memory at hand), and
// nothing that throws may cross into Tcl. Tcl objects are created only once
// all working storage is in place, so an exception never strands one. The
// result list is grown through Tcl's own attempts at allocation, and the
// room for each block of a large result's objects is asked for before they
// are made; a failure of either lets go of all that was made and becomes
// the MEMORY error too.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory_resource>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "alignment.h"
#include "bootstrap.h"
#include "counting.h"
#include "compat.h"
#include "tcl_memory.h"

#if defined(_WIN32)
#define TCLVIMBRAE_EXPORT __declspec(dllexport)
#else
#define TCLVIMBRAE_EXPORT __attribute__((visibility("default")))
#endif

#ifndef TCLVIMBRAE_VERSION
#define TCLVIMBRAE_VERSION "0.1"
#endif

extern "C" TCLVIMBRAE_EXPORT int Tclvimbrae_Init(Tcl_Interp* interp);

namespace {

using tclvimbrae::PairCounts;
using tclvimbrae::PairTriangle;
using tclvimbrae::TclMemoryResource;

using RowViews = std::pmr::vector<std::string_view>;

// Sets a message of our own and the error code {TCLVIMBRAE code}.
int Fail(Tcl_Interp* interp, const char* message, const char* code) noexcept {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(message, -1));
  Tcl_SetErrorCode(interp, "TCLVIMBRAE", code, static_cast<char*>(nullptr));
  return TCL_ERROR;
}

int OutOfMemory(Tcl_Interp* interp) noexcept {
  return Fail(interp, "not enough memory for an alignment of this size", "MEMORY");
}

// Runs a command body, turning anything it throws into a Tcl error.
template <typename Body>
int Guarded(Tcl_Interp* interp, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return OutOfMemory(interp);
  } catch (const std::exception& e) {
    return Fail(interp, e.what(), "INTERNAL");
  } catch (...) {
    return Fail(interp, "internal error", "INTERNAL");
  }
}

int EmptyResult(Tcl_Interp* interp) noexcept {
  Tcl_SetObjResult(interp, Tcl_NewListObj(0, nullptr));
  return TCL_OK;
}

// Refuses, before any work, a result of n x n cells that no Tcl list can
// hold: Tcl would panic (and take the host down) trying to build it.
int CheckResultSize(Tcl_Interp* interp, std::size_t n, const char* what) noexcept {
  if (n == 0 || n <= tclvimbrae::kMaxListLength / n) return TCL_OK;
  char message[256];
  std::snprintf(message, sizeof message,
                "too many %s: %zu %s give a result of %zu x %zu elements, "
                "more than the %zu that a Tcl list can hold",
                what, n, what, n, n, tclvimbrae::kMaxListLength);
  return Fail(interp, message, "LIMIT");
}

// Takes the string of every element of `elems` as a view into the element
// (Tcl keeps a string alive while its object lives, and no script runs
// during a call), and insists that all have the byte length of element 0.
// `what` names an element in the message ("sequence", "column"), `plural`
// the whole ("aligned sequences", "alignment columns").
int TakeStrings(Tcl_Interp* interp, Tcl_Size count, Tcl_Obj* const* elems,
                const char* what, const char* plural, RowViews& out) {
  out.resize(static_cast<std::size_t>(count));
  for (Tcl_Size i = 0; i < count; ++i) {
    Tcl_Size length = 0;
    const char* bytes = Tcl_GetStringFromObj(elems[i], &length);
    out[i] = std::string_view(bytes, static_cast<std::size_t>(length));
    if (out[i].size() != out[0].size()) {
      char message[256];
      std::snprintf(message, sizeof message,
                    "%s %ld is %zu byte%s long, but %s 0 is %zu: "
                    "%s must all have the same length",
                    what, static_cast<long>(i), out[i].size(),
                    out[i].size() == 1 ? "" : "s", what, out[0].size(), plural);
      return Fail(interp, message, "LENGTH");
    }
  }
  return TCL_OK;
}

// Sequence intake: reads objv[1] as a list of aligned sequences into `rows`
// (empty for an empty list). TCL_ERROR leaves the message in interp.
int SequenceIntake(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[],
                   RowViews& rows) {
  if (objc < 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "sequences");
    return TCL_ERROR;
  }
  Tcl_Size count = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(interp, objv[1], &count, &elems) != TCL_OK) {
    return TCL_ERROR;
  }
  if (CheckResultSize(interp, static_cast<std::size_t>(count), "sequences") != TCL_OK) {
    return TCL_ERROR;
  }
  return TakeStrings(interp, count, elems, "sequence", "aligned sequences", rows);
}

// Result room: Tcl takes the memory for the objects of a result from an
// allocator that panics (and takes the host down) when it has none to give.
// Before the objects of each block of rows of a large result are made, the
// most memory they can take is asked of the C allocator, which Tcl's own
// draws on, and given back at once; when it cannot be had, the call ends
// with the MEMORY error instead, letting go of everything made so far. The
// sizes are those of Tcl 8 on the platform at hand, with small blocks
// rounded up as Tcl's allocator does; a result whose objects could take
// less than kRoomToProbe in all is not worth the question.
constexpr std::size_t kRoomToProbe = std::size_t{64} << 20;
constexpr std::size_t kObjectBytes = sizeof(Tcl_Obj);
// A list's element block: four ints, then a pointer for each element (room
// for one at least).
constexpr std::size_t ListBytes(std::size_t elements) noexcept {
  return 4 * sizeof(int) + sizeof(void*) * (elements == 0 ? 1 : elements);
}
// A small block of Tcl's allocator, with its header, rounded to a power of
// two.
constexpr std::size_t SmallBlockBytes(std::size_t bytes) noexcept {
  std::size_t block = 16;
  while (block < bytes + 16) block *= 2;
  return block;
}

// Bytes, saturating: no product of sizes here can wrap around.
std::size_t Times(std::size_t a, std::size_t b) noexcept {
  return b != 0 && a > SIZE_MAX / b ? SIZE_MAX : a * b;
}
std::size_t Plus(std::size_t a, std::size_t b) noexcept {
  return a > SIZE_MAX - b ? SIZE_MAX : a + b;
}

// Whether `bytes` can be had from the C allocator just now.
bool HaveRoom(std::size_t bytes) noexcept {
  void* room = bytes == SIZE_MAX ? nullptr : std::malloc(bytes);
  if (room == nullptr) return false;
  std::free(room);
  return true;
}

// Lean results. A script cannot tell two equal values apart, so cells of
// equal value share one Tcl object: one object per distinct double of a call
// (percent identities, fractions, ratios and distances are ratios of small
// counts, so a few tens of thousands serve millions of cells), one integer
// object per distinct residue count, and one record list for all pairs whose
// records are equal. The flat result list is built a block of rows at a
// time straight into its own element array, so no second N x N array of
// pointers is held, and a list that Tcl cannot grow gives the MEMORY error
// instead of a panic.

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

// One Tcl double object per distinct value, for one call: an open-addressing
// table keyed by the double's bits, at most half full. It starts small and
// doubles as it fills, up to kMaxSlots; when it may not grow (or Tcl has no
// memory for a larger one) it takes no more values, and those get objects
// of their own. It holds a reference to each object it made and lets them
// go when it ends.
class DoubleObjects {
 public:
  // `expected`: about how many cells will ask, which bounds the growth.
  DoubleObjects(std::size_t expected, std::pmr::memory_resource* mr)
      : limit_(PowerOfTwo(expected > kMaxSlots ? kMaxSlots : 2 * expected, 16, kMaxSlots)),
        slots_(limit_ < kFirstSlots ? limit_ : kFirstSlots, Slot{}, mr),
        mask_(slots_.size() - 1),
        room_(slots_.size() / 2) {}
  DoubleObjects(const DoubleObjects&) = delete;
  DoubleObjects& operator=(const DoubleObjects&) = delete;
  ~DoubleObjects() {
    for (const Slot& slot : slots_) {
      if (slot.obj != nullptr) Tcl_DecrRefCount(slot.obj);
    }
  }

  // Fetches the slot where value's search begins into the cache.
  void Prefetch(double value) const noexcept {
    ::Prefetch(&slots_[Mix(Bits(value)) & mask_]);
  }

  Tcl_Obj* Get(double value) noexcept {
    const std::uint64_t bits = Bits(value);
    for (std::size_t i = Mix(bits) & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (slot.obj == nullptr) {
        Tcl_Obj* obj = Tcl_NewDoubleObj(value);
        if (room_ > 0) {
          slot = Slot{bits, obj};
          --room_;
        } else if (Grow()) {
          Insert(bits, obj);
        } else {
          return obj;
        }
        Tcl_IncrRefCount(obj);
        return obj;
      }
      if (slot.bits == bits) return slot.obj;
    }
  }

 private:
  static constexpr std::size_t kFirstSlots = std::size_t{1} << 12;  // 64 KiB
  static constexpr std::size_t kMaxSlots = std::size_t{1} << 18;    // 4 MiB
  struct Slot {
    std::uint64_t bits = 0;
    Tcl_Obj* obj = nullptr;
  };
  static std::uint64_t Bits(double value) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
  }

  void Insert(std::uint64_t bits, Tcl_Obj* obj) noexcept {
    std::size_t i = Mix(bits) & mask_;
    while (slots_[i].obj != nullptr) i = (i + 1) & mask_;
    slots_[i] = Slot{bits, obj};
    --room_;
  }

  // Doubles the table; false when it may not, or Tcl has no memory for it.
  bool Grow() noexcept {
    if (slots_.size() >= limit_) return false;
    try {
      std::pmr::vector<Slot> old(slots_.size() * 2, Slot{}, slots_.get_allocator());
      old.swap(slots_);
      mask_ = slots_.size() - 1;
      room_ = slots_.size() / 2;
      for (const Slot& slot : old) {
        if (slot.obj != nullptr) Insert(slot.bits, slot.obj);
      }
      return true;
    } catch (const std::bad_alloc&) {
      limit_ = 0;
      return false;
    }
  }

  std::size_t limit_;
  std::pmr::vector<Slot> slots_;
  std::size_t mask_;
  std::size_t room_;
};

// Holds a reference to each object put in, and lets them go at the end of
// the call: objects shared by many cells of a result.
class SharedObjects {
 public:
  explicit SharedObjects(std::pmr::memory_resource* mr) : objs_(mr) {}
  SharedObjects(const SharedObjects&) = delete;
  SharedObjects& operator=(const SharedObjects&) = delete;
  ~SharedObjects() {
    for (Tcl_Obj* obj : objs_) Tcl_DecrRefCount(obj);
  }
  void reserve(std::size_t n) { objs_.reserve(n); }
  // Keeps obj; reserve() first so that this cannot throw.
  Tcl_Obj* Keep(Tcl_Obj* obj) noexcept {
    Tcl_IncrRefCount(obj);
    objs_.push_back(obj);
    return obj;
  }

 private:
  std::pmr::vector<Tcl_Obj*> objs_;
};

// The flat n x n result list under construction, filled a block of whole
// rows at a time: Tcl_ListObjReplace appends each block to the list's own
// element array, which Tcl grows by reallocation (doubling, else to the
// exact size) and reports failure instead of panicking. (Single objects and
// the four-element records Tcl still allocates without a way to fail.)
class FlatList {
 public:
  // Rows per block, so that a block holds about kBlockCells cells.
  static std::size_t BlockRows(std::size_t n) noexcept {
    const std::size_t rows = n == 0 ? 1 : kBlockCells / n;
    return rows == 0 ? 1 : (rows > n ? n : rows);
  }

  FlatList() : list_(Tcl_NewListObj(0, nullptr)) { Tcl_IncrRefCount(list_); }
  FlatList(const FlatList&) = delete;
  FlatList& operator=(const FlatList&) = delete;
  ~FlatList() {
    if (list_ != nullptr) Tcl_DecrRefCount(list_);
  }

  // The elements appended so far (valid until the next Append).
  Tcl_Obj* const* elements() const noexcept {
    Tcl_Size count = 0;
    Tcl_Obj** elems = nullptr;
    Tcl_ListObjGetElements(nullptr, list_, &count, &elems);
    return elems;
  }

  // Appends objs[0..count). False when Tcl has no memory to grow the list;
  // then every object of objs that nothing else holds has been freed.
  bool Append(Tcl_Obj* const* objs, std::size_t count) noexcept {
    // The first append turns the empty object into a list of exactly the
    // elements it is given, with an allocation that panics when it fails:
    // it is given one element only.
    const std::size_t first = length_ == 0 && count > 1 ? 1 : 0;
    if ((first == 0 || AppendSome(objs, first)) &&
        AppendSome(objs + first, count - first)) {
      return true;
    }
    // All references first, then all releases: an object may stand in
    // several cells.
    for (std::size_t i = 0; i < count; ++i) Tcl_IncrRefCount(objs[i]);
    for (std::size_t i = 0; i < count; ++i) Tcl_DecrRefCount(objs[i]);
    return false;
  }

  // Hands the list to the interpreter as its result.
  void SetResult(Tcl_Interp* interp) noexcept {
    Tcl_SetObjResult(interp, list_);
    Tcl_DecrRefCount(list_);
    list_ = nullptr;
  }

 private:
  static constexpr std::size_t kBlockCells = std::size_t{1} << 17;  // 1 MiB of pointers

  // Appends objs[0..count) in one step; false when Tcl could not grow the
  // list.
  bool AppendSome(Tcl_Obj* const* objs, std::size_t count) noexcept {
    if (Tcl_ListObjReplace(nullptr, list_, static_cast<Tcl_Size>(length_), 0,
                           static_cast<Tcl_Size>(count), objs) != TCL_OK) {
      return false;
    }
    length_ += count;
    return true;
  }

  Tcl_Obj* list_;
  std::size_t length_ = 0;
};

// Matrix emission: the flattened n x n matrix whose diagonal cells all hold
// `diagonal` and whose cells (a,b) and (b,a) hold value(pairs.at(a, b), a, b),
// one object per distinct value (mirrored cells share one object even when
// the value table is full: they are read back from the rows already built).
template <typename Value>
int EmitFlatMatrix(Tcl_Interp* interp, const PairTriangle& pairs, double diagonal,
                   Value value, std::pmr::memory_resource* mr) {
  constexpr std::size_t kAhead = 8;
  const std::size_t n = pairs.size();
  const std::size_t rows = FlatList::BlockRows(n);
  std::pmr::vector<Tcl_Obj*> block(rows * n, mr);
  DoubleObjects values(n * (n - 1) / 2 + 1, mr);
  // At most one new double for each cell of a block (the table may be full).
  const std::size_t block_room = Times(Times(rows, n), kObjectBytes);
  const bool probe = Times(block_room, (n + rows - 1) / rows) >= kRoomToProbe;
  // From here on nothing allocates from mr: no exception can strand an object.
  FlatList list;
  Tcl_Obj* diag = values.Get(diagonal);
  for (std::size_t a0 = 0; a0 < n; a0 += rows) {
    const std::size_t a1 = a0 + rows < n ? a0 + rows : n;
    if (probe && !HaveRoom(block_room)) return OutOfMemory(interp);
    // Cells left of the block mirror the rows already in the list; rows lie
    // n cells apart, so each is fetched kAhead rows early.
    Tcl_Obj* const* done = a0 == 0 ? nullptr : list.elements();
    for (std::size_t b = 0; b < a0; ++b) {
      if (b + kAhead < a0) Prefetch(done + (b + kAhead) * n + a0);
      Tcl_Obj* const* from = done + b * n;
      for (std::size_t a = a0; a < a1; ++a) block[(a - a0) * n + b] = from[a];
    }
    for (std::size_t a = a0; a < a1; ++a) {
      Tcl_Obj** row = block.data() + (a - a0) * n;
      for (std::size_t b = a0; b < a; ++b) row[b] = block[(b - a0) * n + a];
      row[a] = diag;
      // The values of the next kAhead cells are computed early and their
      // slots fetched, while this cell's object is looked up.
      double ahead[kAhead];
      for (std::size_t b = a + 1; b < n && b < a + 1 + kAhead; ++b) {
        ahead[b % kAhead] = value(pairs.at(a, b), a, b);
        values.Prefetch(ahead[b % kAhead]);
      }
      for (std::size_t b = a + 1; b < n; ++b) {
        const double v = ahead[b % kAhead];
        if (b + kAhead < n) {
          ahead[b % kAhead] = value(pairs.at(a, b + kAhead), a, b + kAhead);
          values.Prefetch(ahead[b % kAhead]);
        }
        row[b] = values.Get(v);
      }
    }
    if (!list.Append(block.data(), (a1 - a0) * n)) return OutOfMemory(interp);
  }
  list.SetResult(interp);
  return TCL_OK;
}

int Ccode_Pairwise2(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return Guarded(interp, [&] {
    RowViews rows(&mr);
    if (SequenceIntake(interp, objc, objv, rows) != TCL_OK) return TCL_ERROR;
    if (rows.empty()) return EmptyResult(interp);
    PairTriangle pairs(rows.size(), &mr);
    tclvimbrae::CountPairs({rows, rows.size(), rows[0].size(), tclvimbrae::Layout::kRows}, {}, {},
                           pairs, &mr);
    return EmitFlatMatrix(
        interp, pairs, 100.0,
        [](PairCounts c, std::size_t, std::size_t) { return tclvimbrae::PercentIdentity(c); },
        &mr);
  });
}

// One record list per distinct record {fraction countA countB ratio}, as far
// as a table remembers: a record is fixed by the identity count and the two
// residue counts, packed into one key. The table is 4-way set-associative,
// a set to a cache line, the most recently used record of a set first; a
// record that falls out of it stays in the result.
class RecordObjects {
 public:
  // residues: every sequence's residue count; expected: the cells to come.
  RecordObjects(std::span<const std::size_t> residues, std::size_t expected,
                std::pmr::memory_resource* mr)
      : residues_(residues),
        max_residues_(MaxOf(residues)),
        counts_(max_residues_ + 1, nullptr, mr),
        held_(mr),
        sets_(max_residues_ < kFieldLimit
                  ? PowerOfTwo(expected / 4, 4 * kWays, kMaxSlots) / kWays
                  : 0,
              Set{}, mr),
        values_(expected, mr) {
    std::size_t distinct = 0;
    std::pmr::vector<bool> seen(max_residues_ + 1, false, mr);
    for (const std::size_t r : residues) {
      if (!seen[r]) ++distinct;
      seen[r] = true;
    }
    held_.reserve(distinct);
  }

  // Creates the count objects; call once all working storage is in place.
  void MakeCounts() noexcept {
    for (const std::size_t r : residues_) {
      if (counts_[r] == nullptr) {
        counts_[r] = held_.Keep(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(r)));
      }
    }
  }

  // Puts into *dest the record of row sequence a and column sequence b with
  // identity count `identical` (for a == b, the residue count of a). The
  // table lookups are pipelined: a request is answered kDepth requests
  // later, once the prefetch of its slot has arrived, or at Flush().
  void Put(std::uint32_t identical, std::size_t a, std::size_t b, Tcl_Obj** dest) noexcept {
    Request& r = ring_[head_];
    r.identical = identical;
    r.ra = residues_[a];
    r.rb = residues_[b];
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
  // Identity and residue counts of 21 bits each fit one key.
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
    Tcl_Obj* fields[4] = {
        values_.Get(tclvimbrae::IdentityFraction(r.identical, r.ra, r.rb)), counts_[r.ra],
        counts_[r.rb], values_.Get(tclvimbrae::LengthRatio(r.ra, r.rb))};
    Tcl_Obj* record = Tcl_NewListObj(4, fields);
    // The least recently used record of the set (if any) leaves the table
    // but stays in the result; the table holds no reference.
    if (r.set != nullptr) {
      Slot* way = r.set->way;
      for (w = kWays - 1; w > 0; --w) way[w] = way[w - 1];
      way[0] = Slot{r.key, record};
    }
    *r.dest = record;
  }
  static std::size_t MaxOf(std::span<const std::size_t> v) noexcept {
    std::size_t m = 0;
    for (const std::size_t x : v) m = x > m ? x : m;
    return m;
  }

  std::span<const std::size_t> residues_;
  std::size_t max_residues_;
  std::pmr::vector<Tcl_Obj*> counts_;  // by residue count
  SharedObjects held_;
  std::pmr::vector<Set> sets_;
  DoubleObjects values_;
  Request ring_[kDepth];
  std::size_t head_ = 0;
  std::size_t pending_ = 0;
};

int Ccode_Pairwise(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return Guarded(interp, [&] {
    RowViews rows(&mr);
    if (SequenceIntake(interp, objc, objv, rows) != TCL_OK) return TCL_ERROR;
    if (rows.empty()) return EmptyResult(interp);
    const std::size_t n = rows.size();
    std::pmr::vector<std::size_t> residues(n, &mr);
    for (std::size_t i = 0; i < n; ++i) residues[i] = tclvimbrae::ResidueCount(rows[i]);
    PairTriangle pairs(n, &mr);
    tclvimbrae::CountPairs({rows, rows.size(), rows[0].size(), tclvimbrae::Layout::kRows}, {}, {},
                           pairs, &mr);

    const std::size_t block_rows = FlatList::BlockRows(n);
    std::pmr::vector<Tcl_Obj*> block(block_rows * n, &mr);
    RecordObjects records(residues, n * n, &mr);
    // At most a new record of four fields, two of them new doubles, for
    // each cell of a block; and an integer for each sequence.
    const std::size_t block_room =
        Times(Times(block_rows, n),
              3 * kObjectBytes + SmallBlockBytes(ListBytes(4)));
    const std::size_t count_room = Times(n, kObjectBytes);
    const bool probe =
        Plus(Times(block_room, (n + block_rows - 1) / block_rows), count_room) >= kRoomToProbe;
    if (probe && !HaveRoom(count_room)) return OutOfMemory(interp);
    // From here on nothing allocates from mr: no exception can strand an object.
    records.MakeCounts();
    FlatList list;
    for (std::size_t a0 = 0; a0 < n; a0 += block_rows) {
      const std::size_t a1 = a0 + block_rows < n ? a0 + block_rows : n;
      if (probe && !HaveRoom(block_room)) return OutOfMemory(interp);
      // Left of the block, column by column: the pairs (b, a0..a1-1) lie
      // side by side in row b of the triangle.
      for (std::size_t b = 0; b < a0; ++b) {
        for (std::size_t a = a0; a < a1; ++a) {
          records.Put(pairs.at(b, a).identical, a, b, &block[(a - a0) * n + b]);
        }
      }
      for (std::size_t a = a0; a < a1; ++a) {
        Tcl_Obj** row = block.data() + (a - a0) * n;
        for (std::size_t b = a0; b < n; ++b) {
          records.Put(
              a == b ? static_cast<std::uint32_t>(residues[a]) : pairs.at(a, b).identical,
              a, b, &row[b]);
        }
      }
      records.Flush();
      if (!list.Append(block.data(), (a1 - a0) * n)) return OutOfMemory(interp);
    }
    list.SetResult(interp);
    return TCL_OK;
  });
}

int Ccode_DoBootstrap(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return Guarded(interp, [&] {
    if (objc < 2) {
      Tcl_WrongNumArgs(interp, 1, objv, "columns");
      return TCL_ERROR;
    }
    Tcl_Size length = 0;
    Tcl_Obj** elems = nullptr;
    if (Tcl_ListObjGetElements(interp, objv[1], &length, &elems) != TCL_OK) {
      return TCL_ERROR;
    }
    if (length == 0) return EmptyResult(interp);
    RowViews columns(&mr);
    Tcl_Size sequences = 0;
    Tcl_GetStringFromObj(elems[0], &sequences);
    if (CheckResultSize(interp, static_cast<std::size_t>(sequences), "sequences") != TCL_OK) {
      return TCL_ERROR;
    }
    if (TakeStrings(interp, length, elems, "column", "alignment columns", columns) != TCL_OK) {
      return TCL_ERROR;
    }
    std::pmr::vector<std::uint32_t> picks(static_cast<std::size_t>(length), &mr);
    tclvimbrae::DrawColumns(tclvimbrae::ThreadRng(), columns.size(), picks);
    if (sequences == 0) return EmptyResult(interp);
    const auto n = static_cast<std::size_t>(sequences);
    std::pmr::vector<std::size_t> residues(n, &mr);
    PairTriangle pairs(n, &mr);
    std::pmr::vector<std::uint32_t> weights(columns.size(), &mr);
    tclvimbrae::CountPicks(picks, weights);
    tclvimbrae::CountPairs({columns, n, columns.size(), tclvimbrae::Layout::kColumns}, weights,
                           residues, pairs, &mr);
    return EmitFlatMatrix(
        interp, pairs, 0.0,
        [&residues](PairCounts c, std::size_t a, std::size_t b) {
          return tclvimbrae::ReplicateDistance(c.identical, residues[a], residues[b]);
        },
        &mr);
  });
}

// ::tclvimbrae::seed value -- reseeds the calling thread's bootstrap
// generator, so that the same seed and the same calls give the same
// replicates.
int SeedCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "value");
    return TCL_ERROR;
  }
  Tcl_WideInt value = 0;
  if (Tcl_GetWideIntFromObj(interp, objv[1], &value) != TCL_OK) return TCL_ERROR;
  tclvimbrae::ThreadRng().Seed(static_cast<std::uint64_t>(value));
  Tcl_ResetResult(interp);
  return TCL_OK;
}

struct CommandRow {
  const char* name;
  Tcl_ObjCmdProc* proc;
};

constexpr CommandRow kCommands[] = {
    {"Ccode_DoBootstrap", Ccode_DoBootstrap},
    {"Ccode_Pairwise", Ccode_Pairwise},
    {"Ccode_Pairwise2", Ccode_Pairwise2},
    {"::tclvimbrae::seed", SeedCommand},
};

}  // namespace

// Package initialisation: binds Tcl's stubs table, creates the commands in
// this interpreter and provides the package.
extern "C" int Tclvimbrae_Init(Tcl_Interp* interp) {
  if (Tcl_InitStubs(interp, "8.4", 0) == nullptr) return TCL_ERROR;
  for (const CommandRow& row : kCommands) {
    Tcl_CreateObjCommand(interp, row.name, row.proc, nullptr, nullptr);
  }
  Tcl_PkgProvideEx(interp, "tclvimbrae", TCLVIMBRAE_VERSION, nullptr);
  return TCL_OK;
}
