// ::tclvimbrae::neighbours ?options? sequences
// ::tclvimbrae::clusters ?options? sequences
// ::tclvimbrae::weights ?options? sequences
//
// The Tcl face of the neighbour core (core/neighbours/neighbours.h): the
// options, the alignment in the engine's bytes (the Tcl strings held for
// the call under the engine's own rules, else a mapped copy; the worker
// threads only read the bytes, never a Tcl object), the thread count
// lowered to what the memory holds, the run watched from the interpreter's
// thread (RunWatcher) and its outcome made the result, its size probed
// first. A break from the
// progress command gives neighbours the lists of the rows finished (as
// -rows {first k} gives them) and clusters and weights an empty list.
#include "tcl/neighbour_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory_resource>
#include <numeric>
#include <string>
#include <vector>

#include "core/bootstrap/workers.h"
#include "core/counting/text_bytes.h"
#include "core/neighbours/band_run.h"
#include "core/neighbours/neighbours.h"
#include "tcl/arguments.h"
#include "tcl/errors.h"
#include "tcl/memory.h"
#include "tcl/options.h"
#include "tcl/run_watcher.h"

namespace tclvimbrae {
namespace {

struct Options : AlignmentOptions {
  explicit Options(double default_least) noexcept
      : AlignmentOptions({DistanceMeasure::kAligned, Correction::kNone}), least(default_least) {}
  double least;
  bool least_given = false;
  bool counts = false;
  Tcl_Obj* rows = nullptr;  // {first last}, or none
  int linkage = 0;          // kLinkages
  int order = 0;            // kOrders
  int method = 0;           // kMethods
};

constexpr const char* kLinkages[] = {"single", "greedy", nullptr};
constexpr const char* kOrders[] = {"given", "longest", nullptr};
constexpr const char* kMethods[] = {"identity", "cluster", "henikoff", nullptr};
enum { kSingle = 0, kGreedy = 1 };
enum { kByIdentity = 0, kByCluster = 1, kHenikoff = 2 };

int Min(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value, Options& o) {
  double least = 0;
  if (Tcl_GetDoubleFromObj(nullptr, value, &least) != TCL_OK || !(least >= 0.0 && least <= 1.0)) {
    return BadValue(interp, option, value, "a number from 0 to 1");
  }
  o.least = least;
  o.least_given = true;
  return TCL_OK;
}
int Counts(Tcl_Interp*, const OptionName&, Tcl_Obj*, Options& o) {
  o.counts = true;
  return TCL_OK;
}
int Rows(Tcl_Interp*, const OptionName&, Tcl_Obj* value, Options& o) {
  o.rows = value;
  return TCL_OK;
}
int Linkage(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value, Options& o) {
  return ReadName(interp, option, value, kLinkages, o.linkage);
}
int Order(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value, Options& o) {
  return ReadName(interp, option, value, kOrders, o.order);
}
int Method(Tcl_Interp* interp, const OptionName& option, Tcl_Obj* value, Options& o) {
  return ReadName(interp, option, value, kMethods, o.method);
}

using Shared = SharedOptions<Options>;
constexpr OptionRow<Options> kMin{{"-min", "fraction"}, Min};
constexpr OptionRow<Options> kNeighbourOptions[] = {
    kMin,
    {{"-counts", nullptr}, Counts},
    {{"-rows", "{first last}"}, Rows},
    Shared::kMeasure,
    Shared::kGaps,
    Shared::kNocase,
    Shared::kThreads,
    Shared::kProgress,
};
constexpr OptionRow<Options> kClusterOptions[] = {
    kMin,
    {{"-linkage", "single|greedy"}, Linkage},
    {{"-order", "given|longest"}, Order},
    Shared::kMeasure,
    Shared::kGaps,
    Shared::kNocase,
    Shared::kThreads,
    Shared::kProgress,
};
constexpr OptionRow<Options> kWeightOptions[] = {
    {{"-method", "identity|cluster|henikoff"}, Method},
    kMin,
    Shared::kMeasure,
    Shared::kGaps,
    Shared::kNocase,
    Shared::kThreads,
    Shared::kProgress,
};
constexpr CommandArguments kArguments{1, 1, "?options? sequences"};

// The alignment in the engine's bytes, for the worker threads: under the
// engine's own rules the Tcl strings themselves, held for the call (they
// stay valid whatever an asynchronous handler does, and the workers only
// read them); otherwise a mapped copy of them.
struct Input {
  explicit Input(std::pmr::memory_resource* mr) : alignment(mr), text(mr) {}
  Alignment alignment;
  MappedText text;
  AlignmentView view;
};

int ReadInput(Tcl_Interp* interp, Tcl_Obj* sequences, const TextRules& rules, Input& in) {
  Alignment& alignment = in.alignment;
  if (ReadAlignment(interp, sequences, Layout::kRows, alignment, Result::kPerSequence) != TCL_OK) {
    return TCL_ERROR;
  }
  if (rules.Plain()) {
    in.view = alignment.view;
    return TCL_OK;
  }
  ByteTable table{};
  if (EngineTable(interp, rules, alignment.strings, table) != TCL_OK) return TCL_ERROR;
  in.view = in.text.Map(alignment.view, table);
  return TCL_OK;
}

// Reads and checks -rows against n sequences: 0 <= first <= last <= n.
int ReadRows(Tcl_Interp* interp, Tcl_Obj* value, std::size_t n, std::size_t& first,
             std::size_t& last) {
  first = 0;
  last = n;
  if (value == nullptr) return TCL_OK;
  Tcl_Size count = 0;
  Tcl_Obj** elems = nullptr;
  Tcl_WideInt f = 0, l = 0;
  if (Tcl_ListObjGetElements(nullptr, value, &count, &elems) != TCL_OK || count != 2 ||
      Tcl_GetWideIntFromObj(nullptr, elems[0], &f) != TCL_OK ||
      Tcl_GetWideIntFromObj(nullptr, elems[1], &l) != TCL_OK || f < 0 || f > l ||
      static_cast<std::size_t>(l) > n) {
    char must[128];
    std::snprintf(must, sizeof must, "two integers first and last, 0 <= first <= last <= %zu", n);
    return BadValue(interp, kNeighbourOptions[2], value, must);
  }
  first = static_cast<std::size_t>(f);
  last = static_cast<std::size_t>(l);
  return TCL_OK;
}

// The threads to run on: as asked, or the cores the process may use; no
// more than the memory holds (0 when it holds not even one's storage).
std::size_t ThreadsToUse(const Options& o, std::size_t length) noexcept {
  std::size_t threads = o.threads > 0 ? static_cast<std::size_t>(o.threads) : UsableCores();
  const std::size_t each = BandRun::ThreadBytes(length);
  while (threads > 1 && !HaveRoom(Times(threads, each))) --threads;
  return HaveRoom(each) ? threads : 0;
}

int NoMemory(Tcl_Interp* interp, const char* command, std::size_t n) {
  return Fail(interp, Message("not enough memory for %s of %zu sequences", command, n), "MEMORY");
}

// The outcome of a run: TCL_OK to build the result (whole, or after a
// break), TCL_ERROR with the error set, for anything else.
int Outcome(Tcl_Interp* interp, RunStatus status, const RunWatcher& watcher, const char* command,
            std::size_t n) {
  switch (status) {
    case RunStatus::kDone:
      return TCL_OK;
    case RunStatus::kNoMemory:
      return NoMemory(interp, command, n);
    case RunStatus::kFailed:
      return Fail(interp, Message("a thread of %s failed", command), "INTERNAL");
    case RunStatus::kStopped:
      break;
  }
  if (watcher.why() == RunWatcher::Why::kCancelled || watcher.why() == RunWatcher::Why::kError) {
    return TCL_ERROR;  // Tcl's or the progress command's error, in interp
  }
  if (watcher.why() != RunWatcher::Why::kBreak) {
    return Fail(interp, Message("%s stopped for no reason", command), "INTERNAL");
  }
  return TCL_OK;
}

// Whether a result of `bytes` can be had (probed when it is large), or the
// MEMORY error.
int Room(Tcl_Interp* interp, std::size_t bytes, const char* what) {
  if (bytes >= kRoomToProbe && !HaveRoom(bytes)) {
    return Fail(interp, Message("not enough memory for %s: %zu bytes", what, bytes), "MEMORY");
  }
  return TCL_OK;
}

// A flat list of n numbers, each made by make(i).
template <typename Make>
int NumberList(Tcl_Interp* interp, std::size_t n, const char* what, Make make) {
  // (The list's block, its objects, and the array they are gathered in.)
  if (Room(interp,
           Plus(Plus(ListBlockBytes(n), Times(n, kObjectBytes)), Times(n, sizeof(Tcl_Obj*))),
           what) != TCL_OK) {
    return TCL_ERROR;
  }
  // Made whole at its size (a list grown element by element takes up to
  // twice the block probed for); the array is had before any object is.
  std::vector<Tcl_Obj*> objs;
  objs.reserve(n);
  for (std::size_t i = 0; i < n; ++i) objs.push_back(make(i));
  Tcl_SetObjResult(interp, Tcl_NewListObj(static_cast<Tcl_Size>(n), objs.data()));
  return TCL_OK;
}

int ListsResult(Tcl_Interp* interp, const NeighbourLists& lists) {
  const std::size_t rows = lists.complete - lists.first;
  std::size_t bytes = Plus(ListBlockBytes(rows), Times(rows, kObjectBytes));
  for (std::size_t r = 0; r < rows; ++r) {
    bytes = Plus(bytes, ListBlockBytes(2 * (lists.offsets[r + 1] - lists.offsets[r])));
  }
  bytes = Plus(bytes, Times(Times(2, lists.j.size()), kObjectBytes));
  // The arrays the lists' objects are gathered in.
  std::size_t widest = 0;
  for (std::size_t r = 0; r < rows; ++r) {
    widest = std::max<std::size_t>(widest, lists.offsets[r + 1] - lists.offsets[r]);
  }
  bytes = Plus(bytes, Times(Plus(rows, Times(2, widest)), sizeof(Tcl_Obj*)));
  if (Room(interp, bytes, "the neighbour lists") != TCL_OK) return TCL_ERROR;
  // Each list made whole at its size, and the arrays had before any object
  // is (a list grown element by element takes up to twice what was probed).
  std::vector<Tcl_Obj*> elements;
  std::vector<Tcl_Obj*> words;
  elements.reserve(rows);
  words.reserve(2 * widest);
  for (std::size_t r = 0; r < rows; ++r) {
    words.clear();
    for (std::size_t k = lists.offsets[r]; k < lists.offsets[r + 1]; ++k) {
      words.push_back(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(lists.j[k])));
      words.push_back(Tcl_NewDoubleObj(lists.identity[k]));
    }
    elements.push_back(Tcl_NewListObj(static_cast<Tcl_Size>(words.size()), words.data()));
  }
  Tcl_SetObjResult(interp, Tcl_NewListObj(static_cast<Tcl_Size>(rows), elements.data()));
  return TCL_OK;
}

// A neighbour command's call: the options by `table` and the alignment
// read, the threads chosen (or the MEMORY error), the watcher made, and
// then body(options, input, threads, watcher) makes the result; `what` is
// what the result is of ("neighbours"), for the MEMORY errors.
template <typename Body>
int NeighbourCall(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* name,
                  const char* what, std::span<const OptionRow<Options>> table, Body body) {
  TclMemoryResource mr;
  const std::string no_memory =
      std::string("not enough memory for the ") + what + " of this alignment";
  return Guarded(interp, no_memory.c_str(), [&] {
    Options o(0.8);
    Input in(&mr);
    int first = 0;
    if (ReadOptions<Options>(interp, objc, objv, table, kArguments, o, first) != TCL_OK ||
        ReadInput(interp, objv[first], o.text, in) != TCL_OK) {
      return TCL_ERROR;
    }
    const std::size_t threads = ThreadsToUse(o, in.view.length);
    if (threads == 0) return NoMemory(interp, (std::string("the ") + what).c_str(), in.view.n);
    RunWatcher watcher(interp, o.progress, name);
    return body(o, in, threads, watcher);
  });
}

NeighbourSetup SetupOf(const Options& o, const Input& in, std::size_t threads) noexcept {
  return NeighbourSetup{in.view, o.choice.measure, o.least, threads};
}

}  // namespace

int NeighboursCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static constexpr const char* kName = "::tclvimbrae::neighbours";
  return NeighbourCall(
      interp, objc, objv, kName, "neighbours", kNeighbourOptions,
      [&](Options& o, const Input& in, std::size_t threads, RunWatcher& watcher) {
        const std::size_t n = in.view.n;
        std::size_t first = 0, last = 0;
        if (ReadRows(interp, o.rows, n, first, last) != TCL_OK) return TCL_ERROR;
        const NeighbourSetup setup = SetupOf(o, in, threads);
        if (o.counts) {
          std::vector<std::uint32_t> counts;
          std::size_t complete = first;
          const RunStatus status = CountNeighbours(setup, first, last, watcher, counts, complete);
          if (Outcome(interp, status, watcher, kName, n) != TCL_OK) return TCL_ERROR;
          return NumberList(interp, counts.size(), "the neighbour counts", [&](std::size_t i) {
            return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(counts[i]));
          });
        }
        NeighbourLists lists;
        const RunStatus status = FindNeighbours(setup, first, last, watcher, lists);
        if (Outcome(interp, status, watcher, kName, n) != TCL_OK) return TCL_ERROR;
        return ListsResult(interp, lists);
      });
}

int ClustersCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static constexpr const char* kName = "::tclvimbrae::clusters";
  return NeighbourCall(
      interp, objc, objv, kName, "clusters", kClusterOptions,
      [&](Options& o, const Input& in, std::size_t threads, RunWatcher& watcher) {
        std::vector<std::uint32_t> labels;
        const NeighbourSetup setup = SetupOf(o, in, threads);
        const RunStatus status = o.linkage == kGreedy
                                     ? GreedyClusters(setup, o.order == 1, watcher, labels)
                                     : SingleLinkage(setup, watcher, labels);
        if (Outcome(interp, status, watcher, kName, in.view.n) != TCL_OK) return TCL_ERROR;
        if (status != RunStatus::kDone) labels.clear();  // a break: no answer
        return NumberList(interp, labels.size(), "the clusters", [&](std::size_t i) {
          return Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(labels[i]));
        });
      });
}

int WeightsCommand(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  static constexpr const char* kName = "::tclvimbrae::weights";
  return NeighbourCall(interp, objc, objv, kName, "weights", kWeightOptions,
                       [&](Options& o, const Input& in, std::size_t threads, RunWatcher& watcher) {
                         if (!o.least_given && o.method == kByCluster) o.least = 0.62;
                         const std::size_t n = in.view.n;
                         const NeighbourSetup setup = SetupOf(o, in, threads);
                         std::vector<double> weights;
                         RunStatus status = RunStatus::kDone;
                         if (o.method == kHenikoff) {
                           status = HenikoffWeights(in.view, watcher, weights);
                         } else if (o.method == kByIdentity) {
                           std::vector<std::uint32_t> counts;
                           std::size_t complete = 0;
                           status = CountNeighbours(setup, 0, n, watcher, counts, complete);
                           if (status == RunStatus::kDone) {
                             weights.resize(n);
                             for (std::size_t i = 0; i < n; ++i) {
                               weights[i] = 1.0 / static_cast<double>(1 + std::size_t{counts[i]});
                             }
                           }
                         } else {
                           std::vector<std::uint32_t> labels;
                           status = SingleLinkage(setup, watcher, labels);
                           if (status == RunStatus::kDone) {
                             std::vector<std::size_t> sizes(n, 0);
                             for (const std::uint32_t label : labels) ++sizes[label];
                             weights.resize(n);
                             for (std::size_t i = 0; i < n; ++i) {
                               weights[i] = 1.0 / static_cast<double>(sizes[labels[i]]);
                             }
                           }
                         }
                         if (Outcome(interp, status, watcher, kName, n) != TCL_OK) return TCL_ERROR;
                         if (status != RunStatus::kDone) weights.clear();  // a break: no answer
                         return NumberList(
                             interp, weights.size(), "the weights",
                             [&](std::size_t i) { return Tcl_NewDoubleObj(weights[i]); });
                       });
}

}  // namespace tclvimbrae
