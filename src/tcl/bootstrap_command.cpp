// ::tclvimbrae::bootstrap ?options? sequences ?names?
//
// The Tcl face of the core's support run (core/bootstrap/support_run.h): the options
// and the alignment read and copied (the worker threads read the copy, never
// a Tcl object), the thread count lowered to what the memory holds, the run
// watched from the interpreter's thread (the progress command, cancellation)
// and its outcome made the result. No Tcl call is made on a worker thread:
// the core's threads call nothing of this file.
#include "tcl/bootstrap_command.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "core/bootstrap/support_run.h"
#include "core/bootstrap/workers.h"
#include "core/common/rng.h"
#include "core/common/size_limits.h"
#include "core/trees/newick.h"
#include "core/trees/splits.h"
#include "core/trees/tree.h"
#include "tcl/arguments.h"
#include "tcl/errors.h"
#include "tcl/memory.h"
#include "tcl/options.h"
#include "tcl/run_watcher.h"
#include "tcl/tree_results.h"

namespace tclvimbrae {
namespace {

constexpr Tcl_WideInt kMostReplicates = 1000000;

// What the options ask for: distances 1 - the shorter sequence's identity
// fraction unless told otherwise (Ccode_DoBootstrap's).
struct Options : AlignmentOptions {
  Options() noexcept : AlignmentOptions({DistanceMeasure::kShorter, Correction::kNone}) {}
  Tcl_WideInt replicates = 100;
  bool seeded = false;
  std::uint64_t seed = 0;
  Tcl_Obj* trees = nullptr;  // a variable name, or nullptr
  bool counts = false;
};

int Replicates(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value, Options& o) {
  return ReadInteger(interp, option, value, 0, kMostReplicates, o.replicates);
}

int Seed(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value, Options& o) {
  Tcl_WideInt seed = 0;
  if (ReadInteger(interp, option, value, std::numeric_limits<Tcl_WideInt>::min(),
                  std::numeric_limits<Tcl_WideInt>::max(), seed) != TCL_OK) {
    return TCL_ERROR;
  }
  o.seeded = true;
  o.seed = static_cast<std::uint64_t>(seed);
  return TCL_OK;
}

int Trees(Tcl_Interp*, const OptionName&, Tcl_Obj* value, Options& o) {
  o.trees = value;
  return TCL_OK;
}

int Counts(Tcl_Interp*, const OptionName&, Tcl_Obj*, Options& o) {
  o.counts = true;
  return TCL_OK;
}

using Shared = SharedOptions<Options>;
constexpr OptionRow<Options> kOptions[] = {
    {{"-replicates", "n"}, Replicates},
    Shared::kMeasure,
    Shared::kCorrection,
    {{"-seed", "integer"}, Seed},
    Shared::kThreads,
    Shared::kProgress,
    {{"-trees", "varName"}, Trees},
    Shared::kGaps,
    {{"-counts", nullptr}, Counts},
    Shared::kNocase,
};
constexpr CommandArguments kArguments{1, 2, "?options? sequences ?names?"};

// The alignment and the leaves' names, copied for the worker threads.
struct Input {
  explicit Input(std::pmr::memory_resource* mr) : bytes(mr), rows(mr), names(mr), name_views(mr) {}
  std::pmr::string bytes;
  std::pmr::vector<std::string_view> rows;
  std::pmr::vector<std::pmr::string> names;
  std::pmr::vector<std::string_view> name_views;
  AlignmentView view;
};

// Reads the names into in, copied out of their objects.
int CopyNames(Tcl_Interp* interp, Tcl_Obj* list, std::size_t n, Input& in,
              std::pmr::memory_resource* mr) {
  HeldElements held(mr);
  std::pmr::vector<std::string_view> views(mr);
  if (ReadNames(interp, list, n, LeavesOf::kSequences, held, views) != TCL_OK) return TCL_ERROR;
  in.names.assign(views.begin(), views.end());
  in.name_views.assign(in.names.begin(), in.names.end());
  return CheckDistinctNames(interp, in.name_views, "sequences", mr);
}

// The most sequences a bootstrap takes. Each thread works in an N x N
// distance matrix, and N is held to what the package's distance matrices
// take elsewhere, the largest square a Tcl list holds (the reference tree
// is the joining of ::tclvimbrae::distances' matrix, which
// ::tclvimbrae::nj takes): 23170 with Tcl 8. With Tcl 9 the joining's
// numbers for its nodes bound it first.
constexpr std::size_t MostSequences() noexcept {
  std::size_t lo = 1, hi = kMaxJoinedLeaves;  // FitsSquare(lo) holds
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo + 1) / 2;
    if (FitsSquare(mid, kMaxListLength))
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

// Refuses, before any work, more sequences than MostSequences().
int CheckSequenceCount(Tcl_Interp* interp, Tcl_Obj* sequences) {
  Tcl_Size count = 0;
  if (Tcl_ListObjLength(interp, sequences, &count) != TCL_OK) return TCL_ERROR;
  const auto n = static_cast<std::size_t>(count);
  constexpr std::size_t most = MostSequences();
  if (n <= most) return TCL_OK;
  return Fail(interp,
              Message("too many sequences for a bootstrap: it would work in a %zu x %zu "
                      "distance matrix, larger than the %zu x %zu that the package takes",
                      n, n, most, most),
              "LIMIT");
}

// Reads the sequences (and names) into in, copied out of their objects;
// under other text rules than the engine's own (-gaps, -nocase), every
// byte mapped on the way.
int ReadInput(Tcl_Interp* interp, Tcl_Obj* sequences, Tcl_Obj* names, const TextRules& rules,
              Input& in, std::pmr::memory_resource* mr) {
  Alignment alignment(mr);
  if (CheckSequenceCount(interp, sequences) != TCL_OK) return TCL_ERROR;
  if (ReadAlignment(interp, sequences, Layout::kRows, alignment) != TCL_OK) return TCL_ERROR;
  const std::size_t n = alignment.view.n, length = alignment.view.length;
  if (names != nullptr && CopyNames(interp, names, n, in, mr) != TCL_OK) return TCL_ERROR;
  in.bytes.reserve(n * length);
  if (rules.Plain()) {
    for (const std::string_view row : alignment.strings) in.bytes.append(row);
  } else {
    ByteTable table{};
    if (EngineTable(interp, rules, alignment.strings, table) != TCL_OK) return TCL_ERROR;
    for (const std::string_view row : alignment.strings) {
      for (const char c : row) {
        in.bytes.push_back(static_cast<char>(table[static_cast<unsigned char>(c)]));
      }
    }
  }
  in.rows.resize(n);
  for (std::size_t j = 0; j < n; ++j)
    in.rows[j] = std::string_view(in.bytes).substr(j * length, length);
  in.view = AlignmentView{in.rows, n, length, Layout::kRows};
  return TCL_OK;
}

// The threads to run on: as asked, or the cores the process may use; no
// more than the memory holds (0 when it holds not even one thread's
// storage). The run itself starts no more than there are replicates.
std::size_t ThreadsToUse(const Options& o, const AlignmentView& view) noexcept {
  std::size_t threads = o.threads > 0 ? static_cast<std::size_t>(o.threads) : UsableCores();
  const std::size_t each = SupportRun::ThreadBytes(view.n, view.length);
  while (threads > 1 && !HaveRoom(Times(threads, each))) --threads;
  return HaveRoom(each) ? threads : 0;
}

int NoMemory(Tcl_Interp* interp, const AlignmentView& view) {
  return Fail(interp,
              Message("not enough memory for the bootstrap of %zu sequences of %zu columns: "
                      "one thread needs %zu bytes",
                      view.n, view.length, SupportRun::ThreadBytes(view.n, view.length)),
              "MEMORY");
}

// Sets varName to the list of the counted replicates' trees, made whole at
// its size (a list grown element by element takes up to twice the block,
// more than is probed for).
int SetTrees(Tcl_Interp* interp, Tcl_Obj* var, const SupportRun& run) {
  TclMemoryResource mr;
  std::pmr::vector<Tcl_Obj*> trees(&mr);
  trees.reserve(run.counted());
  std::size_t bytes = ListBlockBytes(run.counted());
  for (std::size_t k = 0; k < run.counted(); ++k) {
    bytes = Plus(bytes, Plus(kObjectBytes, SmallBlockBytes(run.tree_text(k).size() + 1)));
  }
  if (bytes >= kRoomToProbe && !HaveRoom(bytes)) {
    return Fail(interp, "not enough memory for the replicate trees", "MEMORY");
  }
  for (std::size_t k = 0; k < run.counted(); ++k) {
    const std::pmr::string& text = run.tree_text(k);
    trees.push_back(Tcl_NewStringObj(text.data(), static_cast<Tcl_Size>(text.size())));
  }
  Tcl_Obj* list = Tcl_NewListObj(static_cast<Tcl_Size>(trees.size()), trees.data());
  Tcl_IncrRefCount(list);
  Tcl_Obj* set = Tcl_ObjSetVar2(interp, var, nullptr, list, TCL_LEAVE_ERR_MSG);
  Tcl_DecrRefCount(list);
  return set == nullptr ? TCL_ERROR : TCL_OK;
}

// The outcome of a run as the command's.
int Finish(Tcl_Interp* interp, RunStatus status, const RunWatcher& watcher, const SupportRun& run,
           const Input& in, const Options& o) {
  switch (status) {
    case RunStatus::kNoMemory:
      return NoMemory(interp, in.view);
    case RunStatus::kFailed:
      return Fail(interp, "a thread of the bootstrap failed", "INTERNAL");
    case RunStatus::kStopped:
      if (watcher.why() == RunWatcher::Why::kCancelled ||
          watcher.why() == RunWatcher::Why::kError) {
        return TCL_ERROR;  // Tcl's or the progress command's error, in interp
      }
      if (watcher.why() != RunWatcher::Why::kBreak || !run.has_reference()) {
        return Fail(interp, "the bootstrap stopped for no reason", "INTERNAL");
      }
      break;
    case RunStatus::kDone:
      break;
  }
  if (o.trees != nullptr && SetTrees(interp, o.trees, run) != TCL_OK) return TCL_ERROR;
  TclMemoryResource mr;
  return SetSupportedTree(interp, run.reference(), in.name_views, run.counter(), o.counts, &mr);
}

// No sequence: the empty tree, and as many empty replicate trees.
int EmptyAlignment(Tcl_Interp* interp, const Options& o) {
  if (o.trees != nullptr) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    if (o.replicates > 0) {
      // One shared object ";" (made only where some replicate holds it).
      Tcl_Obj* empty = Tcl_NewStringObj(";", 1);
      for (Tcl_WideInt k = 0; k < o.replicates; ++k) Tcl_ListObjAppendElement(nullptr, list, empty);
    }
    if (Tcl_ObjSetVar2(interp, o.trees, nullptr, list, TCL_LEAVE_ERR_MSG) == nullptr) {
      return TCL_ERROR;
    }
  }
  Tcl_SetObjResult(interp, Tcl_NewStringObj(";", 1));
  return TCL_OK;
}

}  // namespace

int BootstrapCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  TclMemoryResource mr;
  return Guarded(interp, "not enough memory for a bootstrap of this size", [&] {
    Options o;
    int first = 0;
    if (ReadOptions<Options>(interp, objc, objv, kOptions, kArguments, o, first) != TCL_OK) {
      return TCL_ERROR;
    }
    Input in(&mr);
    Tcl_Obj* names = first + 1 < objc ? objv[first + 1] : nullptr;
    if (ReadInput(interp, objv[first], names, o.text, in, &mr) != TCL_OK) return TCL_ERROR;
    if (in.view.n == 0) return EmptyAlignment(interp, o);
    SupportSetup setup;
    setup.view = in.view;
    setup.rule = o.choice;
    setup.replicates = static_cast<std::size_t>(o.replicates);
    setup.seed = o.seeded ? o.seed : ThreadRng().Next();
    setup.keep_trees = o.trees != nullptr;
    setup.names = in.name_views;
    const std::size_t threads = ThreadsToUse(o, in.view);
    if (threads == 0) return NoMemory(interp, in.view);
    SupportRun run(setup);
    RunWatcher watcher(interp, o.progress, "::tclvimbrae::bootstrap");
    const RunStatus status = run.Run(threads, watcher);
    return Finish(interp, status, watcher, run, in, o);
  });
}

}  // namespace tclvimbrae
