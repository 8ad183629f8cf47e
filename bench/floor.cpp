// The floor of the commands' costs, as a Tcl extension of its own
// (bench/e2e.tcl loads it beside the package): what no implementation of
// them can avoid, measured in the same tclsh on the same alignments.
//
//   floor::plan result kind   reads a result of the package (kind: flat for
//                             a flat matrix of doubles, records for the
//                             record table) and keeps its plan: the
//                             distinct values and, for every cell, which
//                             one it shows (not timed)
//   floor::build              builds a result of that plan the cheapest
//                             legal way: one object per distinct value (a
//                             record's fields shared as well), made in the
//                             order Tcl will free them last to first, and
//                             a list presized with Tcl_NewListObj(n, NULL)
//                             (its elements asked to lie on large pages and,
//                             from 64 MiB, claimed in one go, as the package
//                             does) filled in chunks; returns it
//   floor::count sequences ?columns?
//                             the package's counting stage alone: every
//                             pair counted by the engine into a sink that
//                             keeps nothing; returns its microseconds
//   floor::bootstrap columns  the inevitable part of a bootstrap replicate:
//                             the column weights drawn as the package draws
//                             them (as bytes for few sequences, else 32-bit),
//                             and one pass over the column objects
//                             that reads every byte once (each object and
//                             its bytes asked for ahead)
#include <tcl.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/bootstrap/column_draws.h"
#include "core/common/rng.h"
#include "core/counting/counting.h"

#if TCL_MAJOR_VERSION < 9
typedef int Tcl_Size;
#endif

namespace {

// Indices by 64-bit key (open addressing, grows at half full).
class Index {
 public:
  // The index of key, or `next` (which it then becomes) for a new key.
  std::uint32_t Of(std::uint64_t key, std::uint32_t next) {
    if (2 * (used_ + 1) > slots_.size()) Grow();
    std::size_t i = Hash(key) & (slots_.size() - 1);
    while (slots_[i].full) {
      if (slots_[i].key == key) return slots_[i].index;
      i = (i + 1) & (slots_.size() - 1);
    }
    slots_[i] = {key, next, true};
    ++used_;
    return next;
  }

 private:
  struct Slot {
    std::uint64_t key;
    std::uint32_t index;
    bool full;
  };
  static std::uint64_t Hash(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  void Grow() {
    std::vector<Slot> old(slots_.empty() ? 1024 : 2 * slots_.size(), Slot{0, 0, false});
    old.swap(slots_);
    used_ = 0;
    for (const Slot& s : old) {
      if (s.full) Of(s.key, s.index);
    }
  }
  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

std::uint64_t Bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

// A result's plan: distinct objects numbered from the last cell back.
struct Plan {
  bool records = false;
  std::vector<std::uint32_t> cell;  // the object of each cell
  std::vector<double> doubles;      // flat: the objects; records: the double fields
  std::vector<Tcl_WideInt> ints;    // records: the integer fields
  std::vector<std::array<std::uint32_t, 4>> fields;  // records: into doubles, ints
};
Plan g_plan;

// The value key of a record's fields, or false when it is not a record.
bool RecordFields(Tcl_Interp* interp, Tcl_Obj* record, Index& doubles, Index& ints,
                  std::array<std::uint32_t, 4>& out) {
  Tcl_Size count = 0;
  Tcl_Obj** f = nullptr;
  if (Tcl_ListObjGetElements(interp, record, &count, &f) != TCL_OK || count != 4) return false;
  double d[2];
  Tcl_WideInt w[2];
  if (Tcl_GetDoubleFromObj(interp, f[0], &d[0]) != TCL_OK ||
      Tcl_GetWideIntFromObj(interp, f[1], &w[0]) != TCL_OK ||
      Tcl_GetWideIntFromObj(interp, f[2], &w[1]) != TCL_OK ||
      Tcl_GetDoubleFromObj(interp, f[3], &d[1]) != TCL_OK)
    return false;
  for (int k = 0; k < 2; ++k) {
    const auto next = static_cast<std::uint32_t>(g_plan.doubles.size());
    out[k == 0 ? 0 : 3] = doubles.Of(Bits(d[k]), next);
    if (out[k == 0 ? 0 : 3] == next) g_plan.doubles.push_back(d[k]);
    const auto inext = static_cast<std::uint32_t>(g_plan.ints.size());
    out[1 + k] = ints.Of(static_cast<std::uint64_t>(w[k]), inext);
    if (out[1 + k] == inext) g_plan.ints.push_back(w[k]);
  }
  return true;
}

// The distinct value of one cell object (new ones numbered `next`).
bool ValueOf(Tcl_Interp* interp, Tcl_Obj* obj, Index& values, Index& doubles, Index& ints,
             std::vector<std::array<std::uint64_t, 3>>& record_keys, std::uint32_t& out) {
  if (!g_plan.records) {
    double d;
    if (Tcl_GetDoubleFromObj(interp, obj, &d) != TCL_OK) return false;
    const auto next = static_cast<std::uint32_t>(g_plan.doubles.size());
    out = values.Of(Bits(d), next);
    if (out == next) g_plan.doubles.push_back(d);
    return true;
  }
  std::array<std::uint32_t, 4> f;
  if (!RecordFields(interp, obj, doubles, ints, f)) return false;
  // Two records are equal when their four fields are: the fields are
  // numbered densely, so two 32-bit pairs make a 64-bit key each.
  const std::uint64_t k1 = (std::uint64_t{f[0]} << 32) | f[3];
  const std::uint64_t k2 = (std::uint64_t{f[1]} << 32) | f[2];
  const std::uint64_t key = k1 * 0x9E3779B97F4A7C15ULL ^ k2;
  const auto next = static_cast<std::uint32_t>(g_plan.fields.size());
  out = values.Of(key, next);
  if (out == next) {
    g_plan.fields.push_back(f);
    record_keys.push_back({k1, k2, 0});
  } else if (record_keys[out][0] != k1 || record_keys[out][1] != k2) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("floor::plan: a key collision", -1));
    return false;
  }
  return true;
}

int PlanCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "result flat|records");
    return TCL_ERROR;
  }
  Tcl_Size n = 0;
  Tcl_Obj** cells = nullptr;
  if (Tcl_ListObjGetElements(interp, objv[1], &n, &cells) != TCL_OK) return TCL_ERROR;
  g_plan = Plan{};
  g_plan.records = std::string_view(Tcl_GetString(objv[2])) == "records";
  g_plan.cell.resize(static_cast<std::size_t>(n));
  Index by_pointer, values, doubles, ints;
  std::vector<std::uint32_t> of_pointer;  // by first sight of a pointer
  std::vector<std::array<std::uint64_t, 3>> record_keys;
  for (Tcl_Size i = n; i-- > 0;) {
    const auto key = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cells[i]));
    const auto next = static_cast<std::uint32_t>(of_pointer.size());
    const std::uint32_t p = by_pointer.Of(key, next);
    if (p == next) {
      std::uint32_t v = 0;
      if (!ValueOf(interp, cells[i], values, doubles, ints, record_keys, v)) return TCL_ERROR;
      of_pointer.push_back(v);
    }
    g_plan.cell[static_cast<std::size_t>(i)] = of_pointer[p];
  }
  const std::size_t distinct = g_plan.records ? g_plan.fields.size() : g_plan.doubles.size();
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(distinct)));
  return TCL_OK;
}

// The objects of the plan's distinct values, in the plan's order; the
// fields of the records in `held` (which holds a reference to each).
std::vector<Tcl_Obj*> MakeObjects(std::vector<Tcl_Obj*>& held) {
  std::vector<Tcl_Obj*> objs;
  if (!g_plan.records) {
    objs.reserve(g_plan.doubles.size());
    for (const double d : g_plan.doubles) objs.push_back(Tcl_NewDoubleObj(d));
    return objs;
  }
  std::vector<Tcl_Obj*> d, w;
  for (const double x : g_plan.doubles) d.push_back(Tcl_NewDoubleObj(x));
  for (const Tcl_WideInt x : g_plan.ints) w.push_back(Tcl_NewWideIntObj(x));
  for (Tcl_Obj* o : d) held.push_back(o);
  for (Tcl_Obj* o : w) held.push_back(o);
  for (Tcl_Obj* o : held) Tcl_IncrRefCount(o);
  objs.reserve(g_plan.fields.size());
  for (const auto& f : g_plan.fields) {
    Tcl_Obj* fields[4] = {d[f[0]], w[f[1]], w[f[2]], d[f[3]]};
    objs.push_back(Tcl_NewListObj(4, fields));
  }
  return objs;
}

// Gives the whole pages of `page` bytes that lie in [start, start + bytes)
// the advice `advice`, when they make at least `least` bytes.
[[maybe_unused]] void AdviseWholePages(std::uintptr_t start, std::size_t bytes, std::uintptr_t page,
                                       std::size_t least, int advice) {
#if defined(__linux__)
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t last = (start + bytes) & ~(page - 1);
  if (last > first && last - first >= least) {
    madvise(reinterpret_cast<void*>(first), last - first, advice);
  }
#else
  (void)start, (void)bytes, (void)page, (void)least, (void)advice;
#endif
}

// Asks for the element array of a new list of `cells` cells to lie on
// large pages (where the system has them): fewer page faults and TLB
// misses as it fills; and for a large one to be given its memory at once,
// as the package's is.
void AdviseLargePages(Tcl_Obj* list, std::size_t cells) {
  Tcl_Size count = 0;
  Tcl_Obj** elems = nullptr;
  Tcl_ListObjGetElements(nullptr, list, &count, &elems);
  const auto start = reinterpret_cast<std::uintptr_t>(elems);
  const std::size_t bytes = cells * sizeof(Tcl_Obj*);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  AdviseWholePages(start, bytes, std::uintptr_t{2} << 20, 1, MADV_HUGEPAGE);
#endif
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  AdviseWholePages(start, bytes, 4096, std::size_t{64} << 20, MADV_POPULATE_WRITE);
#endif
  (void)start, (void)bytes;
}

int BuildCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 1) {
    Tcl_WrongNumArgs(interp, 1, objv, "");
    return TCL_ERROR;
  }
  std::vector<Tcl_Obj*> held;
  const std::vector<Tcl_Obj*> objs = MakeObjects(held);
  const std::size_t cells = g_plan.cell.size();
  Tcl_Obj* list = Tcl_NewListObj(static_cast<Tcl_Size>(cells), nullptr);
  AdviseLargePages(list, cells);
  constexpr std::size_t kChunk = std::size_t{1} << 17;
  std::vector<Tcl_Obj*> chunk(kChunk);
  for (std::size_t i = 0; i < cells; i += kChunk) {
    const std::size_t count = std::min(kChunk, cells - i);
    for (std::size_t k = 0; k < count; ++k) chunk[k] = objs[g_plan.cell[i + k]];
    Tcl_ListObjReplace(nullptr, list, static_cast<Tcl_Size>(i), 0, static_cast<Tcl_Size>(count),
                       chunk.data());
  }
  for (Tcl_Obj* o : held) Tcl_DecrRefCount(o);
  Tcl_SetObjResult(interp, list);
  return TCL_OK;
}

// The strings of a list, borrowed.
bool Strings(Tcl_Interp* interp, Tcl_Obj* list, std::vector<std::string_view>& out) {
  Tcl_Size n = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(interp, list, &n, &elems) != TCL_OK) return false;
  out.reserve(static_cast<std::size_t>(n));
  for (Tcl_Size i = 0; i < n; ++i) {
    Tcl_Size length = 0;
    const char* bytes = Tcl_GetStringFromObj(elems[i], &length);
    out.emplace_back(bytes, static_cast<std::size_t>(length));
  }
  return true;
}

class NoSink final : public tclvimbrae::PairSink {
 public:
  bool Take(const tclvimbrae::PairRowBlock&) override { return true; }
};

// floor::count sequences ?columns?: the microseconds the engine takes to
// count every pair (of the rows, or with `columns` of the column list,
// each column weighted by a replicate's draw, drawn before the clock
// starts), into a sink that keeps nothing.
int CountCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2 && objc != 3) {
    Tcl_WrongNumArgs(interp, 1, objv, "sequences ?columns?");
    return TCL_ERROR;
  }
  std::vector<std::string_view> strings;
  if (!Strings(interp, objv[1], strings)) return TCL_ERROR;
  if (strings.empty()) return TCL_OK;
  const bool columns = objc == 3;
  tclvimbrae::AlignmentView view{
      strings, columns ? strings[0].size() : strings.size(),
      columns ? strings.size() : strings[0].size(),
      columns ? tclvimbrae::Layout::kColumns : tclvimbrae::Layout::kRows};
  std::vector<std::uint32_t> weights;
  if (columns) {
    weights.resize(strings.size());
    tclvimbrae::DrawWeights(tclvimbrae::ThreadRng(), weights);
  }
  std::vector<std::size_t> residues(view.n);
  NoSink sink;
  const auto t0 = std::chrono::steady_clock::now();
  tclvimbrae::CountPairs(view, weights, residues, sink, std::pmr::new_delete_resource());
  const auto t1 = std::chrono::steady_clock::now();
  Tcl_SetObjResult(interp,
                   Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(
                       std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count())));
  return TCL_OK;
}

int BootstrapCmd(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  if (objc != 2) {
    Tcl_WrongNumArgs(interp, 1, objv, "columns");
    return TCL_ERROR;
  }
  Tcl_Size n = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(interp, objv[1], &n, &elems) != TCL_OK) return TCL_ERROR;
  // The weights as the package draws them: as bytes for few sequences
  // (where no column is drawn more than 255 times), else 32-bit.
  std::vector<std::uint32_t> weights;
  std::vector<std::uint8_t> small;
  Tcl_Size rows = 0;
  if (n > 0) Tcl_GetStringFromObj(elems[0], &rows);
  tclvimbrae::Rng& rng = tclvimbrae::ThreadRng();
  const tclvimbrae::Rng before = rng;
  if (rows >= 1 && static_cast<std::size_t>(rows) <= tclvimbrae::kFewSequences) {
    small.resize(static_cast<std::size_t>(n));
    if (!tclvimbrae::DrawByteWeights(rng, std::span<std::uint8_t>(small))) {
      small.clear();
      rng = before;
    }
  }
  if (small.empty()) {
    weights.resize(static_cast<std::size_t>(n));
    tclvimbrae::DrawWeights(rng, weights);
  }
  std::uint64_t sum = 0;
  for (Tcl_Size i = 0; i < n; ++i) {
    // Each object and its bytes asked for ahead, as a long list needs.
    if (i + 16 < n) __builtin_prefetch(elems[i + 16]);
    if (i + 8 < n && elems[i + 8]->bytes != nullptr) __builtin_prefetch(elems[i + 8]->bytes);
    // The string where the object has one, as the package reads it: its
    // fields, without a call.
    Tcl_Obj* const obj = elems[i];
    Tcl_Size length = obj->length;
    const auto* bytes = reinterpret_cast<const unsigned char*>(
        obj->bytes != nullptr ? obj->bytes : Tcl_GetStringFromObj(obj, &length));
    std::uint64_t column = 0;
    for (Tcl_Size k = 0; k < length; ++k) column += bytes[k];
    const auto k = static_cast<std::size_t>(i);
    sum += column * (small.empty() ? weights[k] : small[k]);
  }
  Tcl_SetObjResult(interp, Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(sum)));
  return TCL_OK;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int Floor_Init(Tcl_Interp* interp) {
  if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) return TCL_ERROR;
  Tcl_CreateObjCommand(interp, "floor::plan", PlanCmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "floor::build", BuildCmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "floor::count", CountCmd, nullptr, nullptr);
  Tcl_CreateObjCommand(interp, "floor::bootstrap", BootstrapCmd, nullptr, nullptr);
  return TCL_OK;
}
