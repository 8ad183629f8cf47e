// The Tcl face of tclvimbrae: package initialisation, the intake of Tcl
// lists into the core's alignment model, and the emission of the core's
// results as Tcl lists.
//
// Every command runs its body inside Guarded(): the core may throw
// std::bad_alloc (an alignment too large for the memory at hand), and
// nothing that throws may cross into Tcl. Tcl objects are created only once
// all working storage is in place, so an exception never strands one.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory_resource>
#include <new>
#include <string_view>
#include <vector>

#include "alignment.h"
#include "bootstrap.h"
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

// Runs a command body, turning anything it throws into a Tcl error.
template <typename Body>
int Guarded(Tcl_Interp* interp, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return Fail(interp, "not enough memory for an alignment of this size", "MEMORY");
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
// Before the first object of a large result is made, the memory it will
// take is asked of the C allocator, which Tcl's own draws on, and given back
// at once; when it cannot be had, the call fails with std::bad_alloc (a
// MEMORY error) instead. The sizes are those of Tcl 8 on the platform at
// hand, with small blocks rounded up as Tcl's allocator does; below
// kRoomToProbe a result is not worth the question.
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

void EnsureRoom(std::size_t bytes) {
  if (bytes < kRoomToProbe) return;
  void* room = bytes == SIZE_MAX ? nullptr : std::malloc(bytes);
  if (room == nullptr) throw std::bad_alloc();
  std::free(room);
}

// The room of a flat n x n list of `objects` doubles.
std::size_t FlatMatrixRoom(std::size_t n, std::size_t objects) noexcept {
  return Plus(Plus(kObjectBytes, ListBytes(Times(n, n))), Times(objects, kObjectBytes));
}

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

// Matrix emission: the flattened n x n matrix whose diagonal cells all hold
// `diagonal` and whose cells (a,b) and (b,a) hold value(pairs.at(a, b)).
template <typename Value>
void EmitFlatMatrix(Tcl_Interp* interp, const PairTriangle& pairs, double diagonal,
                    Value value, std::pmr::memory_resource* mr) {
  const std::size_t n = pairs.size();
  std::pmr::vector<Tcl_Obj*> cells(n * n, mr);
  SharedObjects held(mr);
  held.reserve(1);
  // One double for the diagonal, one for each unordered pair.
  EnsureRoom(FlatMatrixRoom(n, 1 + n * (n - 1) / 2));
  Tcl_Obj* diag = held.Keep(Tcl_NewDoubleObj(diagonal));
  for (std::size_t a = 0; a < n; ++a) {
    cells[a * n + a] = diag;
    for (std::size_t b = a + 1; b < n; ++b) {
      Tcl_Obj* obj = Tcl_NewDoubleObj(value(pairs.at(a, b), a, b));
      cells[a * n + b] = obj;
      cells[b * n + a] = obj;
    }
  }
  Tcl_SetObjResult(interp, Tcl_NewListObj(static_cast<Tcl_Size>(n * n), cells.data()));
}

int Ccode_Pairwise2(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return Guarded(interp, [&] {
    RowViews rows(&mr);
    if (SequenceIntake(interp, objc, objv, rows) != TCL_OK) return TCL_ERROR;
    if (rows.empty()) return EmptyResult(interp);
    PairTriangle pairs(rows.size(), &mr);
    tclvimbrae::CountAllPairs({rows, rows[0].size()}, pairs, &mr);
    EmitFlatMatrix(
        interp, pairs, 100.0,
        [](PairCounts c, std::size_t, std::size_t) { return tclvimbrae::PercentIdentity(c); },
        &mr);
    return TCL_OK;
  });
}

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
    tclvimbrae::CountAllPairs({rows, rows[0].size()}, pairs, &mr);

    std::pmr::vector<Tcl_Obj*> records(n * n, &mr);
    SharedObjects held(&mr);
    held.reserve(n);
    std::pmr::vector<Tcl_Obj*> counts(n, &mr);
    // n * n records of four fields, two doubles for each unordered pair and
    // each diagonal record, one integer for each sequence.
    EnsureRoom(Plus(Plus(kObjectBytes, ListBytes(Times(n, n))),
                    Plus(Times(Times(n, n), kObjectBytes + SmallBlockBytes(ListBytes(4))),
                         Times(n * (n - 1) + 2 * n + n, kObjectBytes))));
    // From here on nothing allocates from mr: no exception can strand an object.
    for (std::size_t i = 0; i < n; ++i) {
      counts[i] = held.Keep(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(residues[i])));
    }
    for (std::size_t a = 0; a < n; ++a) {
      const std::size_t ra = residues[a];
      {
        Tcl_Obj* fields[4] = {
            Tcl_NewDoubleObj(tclvimbrae::IdentityFraction(
                static_cast<std::uint32_t>(ra), ra, ra)),
            counts[a], counts[a],
            Tcl_NewDoubleObj(tclvimbrae::LengthRatio(ra, ra))};
        records[a * n + a] = Tcl_NewListObj(4, fields);
      }
      for (std::size_t b = a + 1; b < n; ++b) {
        const std::size_t rb = residues[b];
        Tcl_Obj* fraction = Tcl_NewDoubleObj(
            tclvimbrae::IdentityFraction(pairs.at(a, b).identical, ra, rb));
        Tcl_Obj* ratio = Tcl_NewDoubleObj(tclvimbrae::LengthRatio(ra, rb));
        Tcl_Obj* ab[4] = {fraction, counts[a], counts[b], ratio};
        Tcl_Obj* ba[4] = {fraction, counts[b], counts[a], ratio};
        records[a * n + b] = Tcl_NewListObj(4, ab);
        records[b * n + a] = Tcl_NewListObj(4, ba);
      }
    }
    Tcl_SetObjResult(interp, Tcl_NewListObj(static_cast<Tcl_Size>(n * n), records.data()));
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
    tclvimbrae::CountReplicate(columns, picks, n, pairs, residues, &mr);
    EmitFlatMatrix(
        interp, pairs, 0.0,
        [&residues](PairCounts c, std::size_t a, std::size_t b) {
          return tclvimbrae::ReplicateDistance(c.identical, residues[a], residues[b]);
        },
        &mr);
    return TCL_OK;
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
